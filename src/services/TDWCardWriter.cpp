/*
 * Builds a vCard 3.0 from the stored contact entry. writeContactFile parses the revision's XML,
 * runs the add* steps in a fixed order and then replaces the backup file. The steps share two
 * pieces of state: m_otherDestCounter numbers item groups across the whole card, and m_miscNotes
 * gathers text that has no property of its own. addNote writes those notes last, so it must run
 * after every step that collects one. The config's mappings turn rel and protocol URIs into TYPE
 * parameters or property names.
 */
#include "services/TDWCardWriter.h"

#include "common/TDWBase64.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWLog.h"
#include "services/TDWStoredContactEntry.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace {

// Prefix of the rel and protocol URIs; a protocol is matched as this prefix plus "#NAME".
const QString GDataNamespace = QStringLiteral("http://schemas.google.com/g/2005");
// Label given to an item that has neither a label of its own nor a mapped rel.
const QString OtherLabel = QStringLiteral("_$!<Other>!$_");

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWCardWriter", text);
}

// The text of the element's first child of that name; null when there is none.
QString textOf(const TDWXMLElement &element, std::string_view childName)
{
    const TDWXMLElement child = element.firstChildNamed(childName);
    return child.isNull() ? QString() : child.stringValue();
}

// The leading decimal integer of the text (after blanks, with a sign), 0 when none.
qint64 integerValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A sign is accepted only at the start. Digits are limited to ASCII because isDigit also
    // accepts other scripts' digits, which toLongLong rejects. " 07x" gives 7, and "abc" gives an
    // empty string, which converts to 0.
    qsizetype end = trimmed.startsWith(u'-') || trimmed.startsWith(u'+') ? 1 : 0;
    while (end < trimmed.size() && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 128)
        ++end;
    return trimmed.left(end).toLongLong();
}

// The vCard TYPE of a photo's media type: "image/jpeg; q=1" gives "JPEG",
// anything not an image stands as it is.
QString photoType(const QString &contentType)
{
    if (!contentType.startsWith(QLatin1String("image/")))
        return contentType;
    QString type = contentType.mid(6);
    const qsizetype semicolon = type.indexOf(u';');
    // A semicolon at index 0 ("image/;x") is not cut, so the TYPE becomes ";X".
    if (semicolon > 0)
        type.truncate(semicolon);
    return type.toUpper();
}

} // namespace

TDWCardWriter::TDWCardWriter(const TDWEngineContext &engine, TDWDocRev::Ptr docRev)
    : m_engine(engine)
    , m_docRev(std::move(docRev))
{
    // These two mappings are read once per writer; addDates and addRelations read the config on
    // each call.
    const QVariantMap config = m_engine.serviceTable().getConfig();
    m_relMappings = config.value(QStringLiteral("ContactRelMappings")).toMap();
    m_imAccountMappings = config.value(QStringLiteral("ImAccountMappings")).toMap();
}

void TDWCardWriter::setImageData(const QByteArray &data, const QString &contentType)
{
    m_imageData = data;
    m_imageContentType = contentType;
}

bool TDWCardWriter::writeContactFile()
{
    TDWStoredContactEntry stored;
    // On a parse failure no file is touched.
    if (!stored.parse(m_docRev->xmlString())) {
        tdwLog(QStringLiteral("ERROR: Unable to parse doc: %1").arg(QStringLiteral("the stored contact entry is not well-formed XML")));
        return false;
    }
    const TDWXMLElement contact = stored.entry();
    const QString path = QDir(TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Contacts)).filePath(m_docRev->filePath());

    // addNote must stay after addInstantMessaging, addDates and addUserDefinedFields, which only
    // collect notes for it.
    addLine(QStringLiteral("BEGIN:VCARD"));
    addLine(QStringLiteral("VERSION:3.0"));
    addName(contact);
    addOrganization(contact);
    addEmails(contact);
    addPhones(contact);
    addAddresses(contact);
    addInstantMessaging(contact);
    addWebsites(contact);
    addDates(contact);
    addRelations(contact);
    addUserDefinedFields(contact);
    addPhoto();
    addNote(contact);
    addLine(QStringLiteral("END:VCARD"));

    TDWError error;
    if (!replaceBackupFile(path, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to write to contact file: %1: %2").arg(path, error.description()));
        return false;
    }
    return true;
}

QString TDWCardWriter::nextGroup()
{
    // The counter starts at 1 and is post-incremented: the first call gives "item1.", the next
    // "item2.", across every item on the card.
    return QStringLiteral("item%1.").arg(m_otherDestCounter++);
}

void TDWCardWriter::addLabelledItem(const QString &property, const QString &value, const QString &label)
{
    // The value and its label share one group prefix, which is how a reader pairs them.
    const QString group = nextGroup();
    addLine(group + property + u':' + value);
    addLine(group + QStringLiteral("X-ABLabel:") + label);
}

void TDWCardWriter::collectNote(const QString &note)
{
    // Each note ends with a blank line, so the final NOTE also ends with "\n\n".
    m_miscNotes += note + QStringLiteral("\n\n");
}

void TDWCardWriter::addName(const TDWXMLElement &contact)
{
    const TDWXMLElement name = contact.firstChildNamed("gd:name");
    if (!name.isNull()) {
        // Each of the five parts (family, given, additional, prefix, suffix) is escaped on its
        // own, so a ';' inside a part cannot shift the fields. FN is written even when fullName is
        // missing.
        addLine(QStringLiteral("N:%1;%2;%3;%4;%5")
                    .arg(escape(textOf(name, "gd:familyName")), escape(textOf(name, "gd:givenName")), escape(textOf(name, "gd:additionalName")),
                         escape(textOf(name, "gd:namePrefix")), escape(textOf(name, "gd:nameSuffix"))));
        addLine(QStringLiteral("FN:") + escape(textOf(name, "gd:fullName")));
    } else {
        // Without gd:name, the title fills only the family-name field.
        addLine(QStringLiteral("N:") + escape(m_docRev->title()));
    }
    if (contact.hasChildNamed("gContact:nickname"))
        addLine(QStringLiteral("NICKNAME:") + escape(textOf(contact, "gContact:nickname")));
}

void TDWCardWriter::addOrganization(const TDWXMLElement &contact)
{
    const TDWXMLElement organization = contact.firstChildNamed("gd:organization");
    if (organization.isNull())
        return;
    const QString orgName = textOf(organization, "gd:orgName");
    // textOf gives a null string only when the child is missing, so a present but empty orgName
    // still writes ORG.
    if (!orgName.isNull())
        addLine(QStringLiteral("ORG:%1;").arg(escape(orgName)));
    const QString orgTitle = textOf(organization, "gd:orgTitle");
    // A title is one text value: a ";" after it would be read as part of it.
    if (!orgTitle.isNull())
        addLine(QStringLiteral("TITLE:") + escape(orgTitle));
    // X-ABShowAs is written only when there is an organization but no name.
    if (!contact.hasChildNamed("gd:name"))
        addLine(QStringLiteral("X-ABShowAs:COMPANY"));
}

void TDWCardWriter::addEmails(const TDWXMLElement &contact)
{
    for (const TDWXMLElement email : contact.childrenNamed("gd:email")) {
        const QString label = email.attribute("label");
        const QString rel = email.attribute("rel");
        const QString mapped = rel.isNull() ? QString() : m_relMappings.value(rel).toString();
        const QString pref = email.attribute("primary") == QLatin1String("true") ? QStringLiteral(";type=pref") : QString();
        const QString address = escape(email.attribute("address"));
        // A label wins over a rel mapping, which wins over the Other label. The pref parameter
        // goes only on the mapped and Other forms: primary="true" with an unmapped rel gives
        // "itemN.EMAIL;type=pref:address" plus its label line.
        if (!label.isNull())
            addLabelledItem(QStringLiteral("EMAIL"), address, escape(label));
        else if (!mapped.isEmpty())
            addLine(QStringLiteral("EMAIL;%1%2:%3").arg(mapped, pref, address));
        else
            addLabelledItem(QStringLiteral("EMAIL") + pref, address, OtherLabel);
    }
}

void TDWCardWriter::addPhones(const TDWXMLElement &contact)
{
    for (const TDWXMLElement phone : contact.childrenNamed("gd:phoneNumber")) {
        const QString label = phone.attribute("label");
        const QString rel = phone.attribute("rel");
        const QString mapped = rel.isNull() ? QString() : m_relMappings.value(rel).toString();
        const QString number = escape(phone.stringValue());
        if (!label.isNull())
            addLabelledItem(QStringLiteral("TEL"), number, escape(label));
        else if (!mapped.isEmpty())
            addLine(QStringLiteral("TEL;%1:%2").arg(mapped, number));
        else
            addLabelledItem(QStringLiteral("TEL"), number, OtherLabel);
    }
}

void TDWCardWriter::addAddresses(const TDWXMLElement &contact)
{
    for (const TDWXMLElement address : contact.childrenNamed("gd:structuredPostalAddress")) {
        QString rel = address.attribute("rel");
        // Only the part after '#' is kept: "...#work" becomes "WORK" in the TYPE. A rel without
        // '#' is used whole.
        const qsizetype hash = rel.indexOf(u'#');
        if (hash >= 0)
            rel = rel.mid(hash + 1);
        QStringList streetLines;
        for (const std::string_view part : {"gd:street", "gd:neighborhood", "gd:pobox"}) {
            const QString text = textOf(address, part);
            if (!text.isNull())
                streetLines << text;
        }
        // Street, neighborhood and PO box are joined in that order into the street field.
        QString street = streetLines.isEmpty() ? QString() : streetLines.join(u'\n');
        // An address typed as free text has only its formatted form: it goes
        // into the street field rather than being lost.
        static constexpr std::string_view Fields[] = {"gd:city", "gd:region", "gd:postcode", "gd:country"};
        // formattedAddress is used only when none of the street parts and none of city, region,
        // postcode or country exist.
        if (street.isNull() && std::none_of(std::begin(Fields), std::end(Fields), [&](std::string_view f) { return address.hasChildNamed(f); }))
            street = textOf(address, "gd:formattedAddress");
        // The PO box and extended fields stay empty, since the PO box already went into the street
        // field.
        const QString value = QStringLiteral(";;%1;%2;%3;%4;%5")
                                  .arg(escape(street), escape(textOf(address, "gd:city")), escape(textOf(address, "gd:region")),
                                       escape(textOf(address, "gd:postcode")), escape(textOf(address, "gd:country")));
        const QString group = nextGroup();
        // Without a rel, the address gets its own group with the "label" attribute as X-ABLabel.
        if (!rel.isNull()) {
            addLine(group + QStringLiteral("ADR;type=%1:%2").arg(parameterValue(rel.toUpper()), value));
        } else {
            addLine(group + QStringLiteral("X-ABLabel:") + escape(address.attribute("label")));
            addLine(group + QStringLiteral("ADR:") + value);
        }
    }
}

void TDWCardWriter::addInstantMessaging(const TDWXMLElement &contact)
{
    const QString googleTalk = GDataNamespace + QStringLiteral("#GOOGLE_TALK");
    for (const TDWXMLElement im : contact.childrenNamed("gd:im")) {
        QString address = im.attribute("address");
        QString protocol = im.attribute("protocol");
        // A missing protocol and Google Talk are both treated as Jabber, and an address without
        // '@' gets the default domain appended.
        if (protocol.isNull() || protocol == googleTalk) {
            protocol = GDataNamespace + QStringLiteral("#JABBER");
            if (!address.contains(u'@'))
                address += QStringLiteral("@gmail.com");
        }
        const QString mapped = m_imAccountMappings.value(protocol).toString();
        // The mapped value is the whole property name, parameters included; the line is that
        // value, ':' and the address.
        if (!mapped.isEmpty()) {
            addLine(mapped + u':' + escape(address));
            continue;
        }
        // An unmapped protocol goes into a note under its fragment: "...#ICQ" gives "ICQ".
        QString name = protocol;
        const qsizetype hash = name.indexOf(u'#');
        if (hash >= 0)
            name = name.mid(hash + 1);
        if (name == QLatin1String("SKYPE"))
            name = localized("Skype");
        collectNote(localized("Instant Messaging Account (%1): %2").arg(name, valueOrBlank(address)));
    }
}

void TDWCardWriter::addWebsites(const TDWXMLElement &contact)
{
    for (const TDWXMLElement website : contact.childrenNamed("gContact:website")) {
        // Fallback order: label, then the full rel URI, then the localized "Unknown".
        QString label = website.attribute("label");
        if (label.isNull())
            label = website.attribute("rel");
        if (label.isNull())
            label = localized("Unknown");
        addLabelledItem(QStringLiteral("URL"), escape(website.attribute("href")), escape(label));
    }
}

void TDWCardWriter::addDates(const TDWXMLElement &contact)
{
    // Months are indexed by month number directly, so entry 0 is unused. December needs a list of
    // 13 entries; the size check below skips a month beyond the list.
    const QVariantList months = m_engine.serviceTable().getConfig().value(QStringLiteral("Months")).toList();
    for (const TDWXMLElement birthday : contact.childrenNamed("gContact:birthday")) {
        const QString when = birthday.attribute("when");
        // Only the year-less form starts with '-'; any other value is written as given.
        if (!when.startsWith(u'-')) {
            // Written as the server gave it, but never with a line break of its own.
            addLine(QStringLiteral("BDAY;value=date:") + withoutLineBreaks(when));
            continue;
        }
        // The year-less form "--MM-DD" becomes a note.
        const QStringList parts = when.split(u'-');
        // "--04-15" splits into "", "", "04" and "15", so month 4 and day 15 give a note such as
        // "<months[4]> 15". Any other shape gives month 0, which is logged and skipped.
        const qint64 month = parts.size() == 4 ? integerValue(parts[2]) : 0;
        if (month < 1 || month > 12 || month >= months.size()) {
            tdwLog(QStringLiteral("ERROR: Unable to parse birthday: %1").arg(when));
            continue;
        }
        // The day is taken as its leading integer, with no range check.
        const QString date = QStringLiteral("%1 %2").arg(months.at(month).toString()).arg(integerValue(parts[3]));
        collectNote(localized("Birthday: %1").arg(date));
    }
    for (const TDWXMLElement event : contact.childrenNamed("gContact:event")) {
        const QString start = event.firstChildNamed("gd:when").attribute("startTime");
        // Each event gets its own group, and every event date carries type=pref.
        const QString group = nextGroup();
        addLine(group + QStringLiteral("X-ABDATE;type=pref:") + withoutLineBreaks(start));
        // Only a rel of exactly "anniversary" gets the anniversary label; all others get the Other
        // label.
        const bool anniversary = event.attribute("rel") == QLatin1String("anniversary");
        addLine(group + QStringLiteral("X-ABLabel:") + (anniversary ? QStringLiteral("_$!<Anniversary>!$_") : OtherLabel));
    }
}

void TDWCardWriter::addRelations(const TDWXMLElement &contact)
{
    const QVariantMap relations = m_engine.serviceTable().getConfig().value(QStringLiteral("ContactRelations")).toMap();
    for (const TDWXMLElement relation : contact.childrenNamed("gContact:relation")) {
        const QString rel = relation.attribute("rel");
        // A missing rel, or one absent from ContactRelations, falls back to the localized "other".
        QString label = rel.isNull() ? QString() : relations.value(rel).toString();
        if (label.isEmpty())
            label = localized("other");
        addLabelledItem(QStringLiteral("X-ABRELATEDNAMES"), escape(relation.stringValue()), escape(label));
    }
}

void TDWCardWriter::addUserDefinedFields(const TDWXMLElement &contact)
{
    for (const TDWXMLElement field : contact.childrenNamed("gContact:userDefinedField"))
        collectNote(localized("%1: %2").arg(valueOrBlank(field.attribute("key")), valueOrBlank(field.attribute("value"))));
}

void TDWCardWriter::addPhoto()
{
    // Only a null array skips the photo; a non-null empty array set through setImageData still
    // writes a PHOTO line.
    if (m_imageData.isNull())
        return;
    // The media type comes from the server: without a usable one the photo
    // still goes in, with no TYPE.
    const QString type = parameterValue(photoType(m_imageContentType));
    addLine(type.isEmpty() ? QStringLiteral("PHOTO;BASE64:") : QStringLiteral("PHOTO;TYPE=%1;BASE64:").arg(type));
    // The base64 is cut into 64-character lines. Each break becomes CRLF plus two spaces, so every
    // line is a continuation of the PHOTO line. The first line is indented the same way, and the
    // block ends with CRLF.
    const QString encoded = TDWBase64::base64EncodingWithLineLength(m_imageData, 64).replace(u'\n', QStringLiteral("\r\n  "));
    appendUnfolded(QStringLiteral("  ") + encoded + QStringLiteral("\r\n"));
}

void TDWCardWriter::addNote(const TDWXMLElement &contact)
{
    const QString content = textOf(contact, "content");
    // The entry's content is added under an "Other Notes" heading only when other notes exist;
    // otherwise it is the whole NOTE.
    if (!m_miscNotes.isEmpty()) {
        if (!content.isEmpty())
            collectNote(localized("Other Notes:\n%1").arg(content));
        addLine(QStringLiteral("NOTE:") + escape(m_miscNotes));
    } else if (!content.isEmpty()) {
        addLine(QStringLiteral("NOTE:") + escape(content));
    }
}
