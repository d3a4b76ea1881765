/*
 * Exports one account's Reader subscriptions as an OPML file, either as they stood at a snapshot
 * date or, when the date is invalid, as they are now. bodyOutlines() fetches the top-level tags
 * and untagged subscriptions, then each tag's child subscriptions, and builds Outline trees from
 * them. document() serializes those trees with QXmlStreamWriter, and writeToFile() stores the
 * bytes through TDWSafeFile. The body is built in full before anything is written. Failures are
 * logged and returned as false.
 */
#include "restore/TDWOpmlGenerator.h"

#include "browser/TDWNodePredicates.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWXmlCharacters.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QCoreApplication>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

const QString Subscription = QStringLiteral("subscription");
const QString ReaderTag = QStringLiteral("readertag");

// Subscriptions without a tag link, and every tag.
TDWPredicate topLevelPredicate(const QDateTime &s)
{
    // Without a date, only latest, undeleted revisions count, and a subscription counts only with
    // no current parent link. With a date, revisions count when seen by then and not yet
    // obsoleted, with the same test applied to parent links at that date.
    if (!s.isValid())
        return TDWNodePredicates::predicate(
            QStringLiteral("(((doc.docType = %@ and doc.deleted = 0 and latest = 1 and subquery(doc.parentDocs, $x, $x.assocCurrent = 1).@count = 0) "
                           "or (doc.docType = %@ and doc.deleted = 0 and latest = 1 )))"),
            {Subscription, ReaderTag});
    const QVariant d = TDWNodePredicates::dateArgument(s);
    // The arguments fill the %@ marks left to right: the subscription type, the date four times,
    // the tag type, then the date twice.
    return TDWNodePredicates::predicate(
        QStringLiteral("(((doc.docType = %@ and firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.parentDocs, $x, "
                       "$x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count = 0) or (doc.docType = %@ and "
                       "firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) )))"),
        {Subscription, d, d, d, d, ReaderTag, d, d});
}

// By title, code unit by code unit, as the file has always listed them.
void sortByTitle(QList<TDWDocRev::Ptr> &revisions)
{
    // stable_sort keeps store order among equal titles; the comparison is case-sensitive by UTF-16
    // code unit, so "Zeta" sorts before "alpha".
    std::stable_sort(revisions.begin(), revisions.end(),
                     [](const TDWDocRev::Ptr &a, const TDWDocRev::Ptr &b) { return QString::compare(a->title(), b->title()) < 0; });
}

std::optional<QList<TDWDocRev::Ptr>> fetchSorted(const TDWPredicate &predicate, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc)
{
    TDWError error;
    // Fetches every match in this one store without a limit; the title sort is applied afterwards,
    // not by the fetch.
    std::optional<QList<TDWDocRev::Ptr>> revisions = TDWDocRev::withPredicate(predicate, {}, {store}, TDWDocRev::NoLimit, 0, moc, &error);
    if (!revisions) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve the subscriptions: %1").arg(error.description()));
        return std::nullopt;
    }
    sortByTitle(*revisions);
    return revisions;
}

void writeOutline(QXmlStreamWriter &writer, const TDWOpmlGenerator::Outline &outline)
{
    writer.writeStartElement(QStringLiteral("outline"));
    // Attributes are written in the order they were added, so title comes before text, and
    // htmlUrl, when present, comes last.
    for (const auto &[name, value] : outline.attributes)
        writer.writeAttribute(name, value);
    // Children nest inside the parent element through recursion.
    for (const TDWOpmlGenerator::Outline &child : outline.children)
        writeOutline(writer, child);
    writer.writeEndElement();
}

} // namespace

TDWOpmlGenerator::TDWOpmlGenerator(const TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_snapshotDate(snapshotDate)
{
}

TDWOpmlGenerator::Outline TDWOpmlGenerator::elementForTag(const TDWDocRev &tag)
{
    // Characters invalid in XML are dropped from the title before it is written.
    const QString title = TDWXmlCharacters::withoutInvalid(tag.title());
    return {{{QStringLiteral("title"), title}, {QStringLiteral("text"), title}}, {}};
}

TDWOpmlGenerator::Outline TDWOpmlGenerator::elementForSubscription(const TDWDocRev &subscription)
{
    const QString title = TDWXmlCharacters::withoutInvalid(subscription.title());
    const TDWDoc::Ptr doc = subscription.doc();
    // A revision without a doc gets an empty feed address.
    const QString xmlUrl = TDWXmlCharacters::withoutInvalid(feedAddress(doc ? doc->docId() : QString()));
    Outline outline{{{QStringLiteral("title"), title},
                     {QStringLiteral("text"), title},
                     {QStringLiteral("type"), QStringLiteral("rss")},
                     {QStringLiteral("xmlUrl"), xmlUrl}},
                    {}};
    const QString htmlUrl = TDWXmlCharacters::withoutInvalid(subscription.contentUrl());
    // htmlUrl is written only when it differs from the feed address.
    if (htmlUrl != xmlUrl)
        outline.attributes.append({QStringLiteral("htmlUrl"), htmlUrl});
    return outline;
}

QString TDWOpmlGenerator::feedAddress(const QString &streamId)
{
    // Reader names a feed "feed/<address>"; its list also admits "webfeed/<address>".
    for (const QLatin1String prefix : {QLatin1String("feed/"), QLatin1String("webfeed/")}) {
        // E.g. "feed/abc" and "webfeed/abc" both give "abc"; an id with neither prefix is returned
        // unchanged.
        if (streamId.startsWith(prefix))
            return streamId.mid(prefix.size());
    }
    return streamId;
}

bool TDWOpmlGenerator::writeToFile(const QString &path) const
{
    QList<Outline> body;
    if (!bodyOutlines(body))
        return false;
    TDWError error;
    if (!TDWSafeFile::write(path, document(body), &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to write to %1: %2").arg(path, error.description()));
        return false;
    }
    return true;
}

bool TDWOpmlGenerator::bodyOutlines(QList<Outline> &body) const
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    // A missing store manager and a missing Reader store for the account both end here.
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(m_accountUsername, TDWServiceIds::Reader) : nullptr;
    if (!store) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve the subscriptions: no Reader store for %1").arg(m_accountUsername));
        return false;
    }
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const std::optional<QList<TDWDocRev::Ptr>> topLevel = fetchSorted(topLevelPredicate(m_snapshotDate), store, *moc);
    if (!topLevel)
        return false;
    // Tags first, then the subscriptions without one, each in title order.
    for (const TDWDocRev::Ptr &revision : *topLevel) {
        const TDWDoc::Ptr doc = revision->doc();
        // Untagged subscriptions and revisions without a doc are skipped in this pass.
        if (!doc || doc->docType() != ReaderTag)
            continue;
        // The tag's children are the subscriptions linked to it at the snapshot date, also sorted
        // by title.
        Outline tag = elementForTag(*revision);
        const std::optional<QList<TDWDocRev::Ptr>> subscriptions =
            fetchSorted(TDWNodePredicates::currentChildOfParentPredicate(doc->objectID(), m_snapshotDate), store, *moc);
        // One failed child fetch abandons the whole export.
        if (!subscriptions)
            return false;
        for (const TDWDocRev::Ptr &subscription : *subscriptions)
            tag.children.append(elementForSubscription(*subscription));
        body.append(std::move(tag));
    }
    // A second pass over the same list keeps every tag ahead of the untagged subscriptions in the
    // file.
    for (const TDWDocRev::Ptr &revision : *topLevel) {
        const TDWDoc::Ptr doc = revision->doc();
        if (doc && doc->docType() == Subscription)
            body.append(elementForSubscription(*revision));
    }
    return true;
}

QByteArray TDWOpmlGenerator::document(const QList<Outline> &body) const
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    // The second argument declares the document standalone.
    writer.writeStartDocument(QStringLiteral("1.0"), true);
    writer.writeStartElement(QStringLiteral("opml"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("head"));
    // The head title is translated, then cleaned of invalid XML characters like every other
    // written value.
    writer.writeTextElement(QStringLiteral("title"), TDWXmlCharacters::withoutInvalid(
                                                         QCoreApplication::translate("TDWOpmlGenerator", "Restored Subscriptions for %1").arg(m_accountUsername)));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("body"));
    for (const Outline &outline : body)
        writeOutline(writer, outline);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    // The writer has written its UTF-8 output into bytes.
    return bytes;
}
