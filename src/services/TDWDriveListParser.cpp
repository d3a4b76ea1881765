/*
 * Turns one JSON page of a Drive file list or change list into document entries. parse() reads the
 * page with the run's shared reader when one is set and reports the next-page link first. It then
 * builds one entry per item through docEntryForDict(), which asks docTypeByGoogleMimeType() and
 * the parser config for the document type and content URL. The members holding a page's results
 * change only when the whole page was read without a type error, so a failed parse leaves the
 * previous page's results in place.
 */
#include "services/TDWDriveListParser.h"

#include "platform/foundation/TDWLog.h"
#include "services/GDataDateTime.h"
#include "platform/json/TDWJsonReader.h"

#include <optional>

namespace {

constexpr std::string_view kKind = "kind";
constexpr std::string_view kDeleted = "deleted";
constexpr std::string_view kFileId = "fileId";
constexpr std::string_view kFile = "file";
constexpr std::string_view kNextLink = "nextLink";
constexpr std::string_view kLargestChangeId = "largestChangeId";
constexpr std::string_view kId = "id";
constexpr std::string_view kEtag = "etag";
constexpr std::string_view kTitle = "title";
constexpr std::string_view kMimeType = "mimeType";
constexpr std::string_view kLabels = "labels";
constexpr std::string_view kTrashed = "trashed";
constexpr std::string_view kStarred = "starred";
constexpr std::string_view kHidden = "hidden";
constexpr std::string_view kLastViewedByMeDate = "lastViewedByMeDate";
constexpr std::string_view kLastModifyingUserName = "lastModifyingUserName";
constexpr std::string_view kModifiedDate = "modifiedDate";
constexpr std::string_view kParents = "parents";
constexpr std::string_view kIsRoot = "isRoot";
constexpr std::string_view kExportLinks = "exportLinks";
constexpr std::string_view kDownloadUrl = "downloadUrl";
// The key in a document type's config that names which export format to take from a file's
// exportLinks.
const QString kExportLink = QStringLiteral("exportLink");

// An integer, or a decimal string as some pages write it; NoChangeId when absent.
qint64 changeIdValue(const TDWJsonObject &page)
{
    // An absent field reads as a null variant, which means no change id rather than an error.
    const QVariant value = page.value(kLargestChangeId);
    if (value.isNull())
        return TDWParser::NoChangeId;
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    // A string counts only when it is wholly a decimal integer: "4711" gives 4711, while "47x"
    // fails toLongLong and falls through to the throw.
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
    }
    // Any other type, such as a floating-point number, makes parse() return false for the whole
    // page.
    throw TDWJsonObject::TypeError("largestChangeId is not a 64-bit integer");
}

} // namespace

TDWDriveListParser::TDWDriveListParser(std::shared_ptr<const TDWParserConfig> config) : m_config(std::move(config))
{
    // A null config is replaced by a default one, so m_config is never null when docEntryForDict()
    // and docTypeByGoogleMimeType() dereference it.
    if (!m_config)
        m_config = std::make_shared<const TDWParserConfig>();
}

bool TDWDriveListParser::parse(const QByteArray &page)
{
    std::optional<TDWJsonReader> own;
    // A reader set on the parser keeps its buffers from page to page; otherwise one is made for
    // this call only and dropped when it returns.
    TDWJsonReader &reader = jsonReader() ? *jsonReader() : own.emplace();
    // Only these two list kinds are accepted; any other kind, or bytes that are not such a page,
    // return false before the next URL is reported.
    const std::optional<TDWJsonReader::ItemsPage> listPage = reader.readItemsPage(page, {"drive#fileList", "drive#changeList"});
    if (!listPage)
        return false;
    try {
        // Told before the page is read further: the next page comes meanwhile.
        tellNextUrlFound(listPage->object.optString(kNextLink));
    } catch (const TDWJsonObject::TypeError &) {
        return false;
    }
    // A file's text is taken from the page: writing it anew from the parsed
    // object cost more than the rest of the file's reading.
    std::optional<QList<QByteArrayView>> texts = TDWJsonReader::itemTexts(page);
    // The raw texts are matched to the items by index, so when their count differs from the parsed
    // items' count they are all dropped and each entry's text is written from its parsed object
    // instead.
    if (texts && texts->size() != listPage->items.size())
        texts.reset();
    try {
        QList<TDWDocEntry> entries;
        entries.reserve(listPage->items.size());
        for (qsizetype i = 0; i < listPage->items.size(); ++i) {
            const TDWJsonObject &object = listPage->items[i];
            std::optional<TDWDocEntry> entry;
            // A change item carries its file under "file"; a deleted change gives only its file
            // id, which must be a string.
            if (object.optString(kKind) == QLatin1String("drive#change")) {
                if (object.optBool(kDeleted)) {
                    entry.emplace();
                    entry->setDocId(object.requiredString(kFileId));
                    entry->setDeleted(true);
                } else {
                    // A change without its file reads as a file without a media type.
                    entry = docEntryForDict(object.optObject(kFile).value_or(TDWJsonObject()));
                }
            } else {
                // Only plain file items get their page text; the file inside a change has none by
                // index, so its text is written anew.
                entry = docEntryForDict(object, texts ? (*texts)[i] : QByteArrayView());
            }
            // Files that are not backed up give no entry, so entries can be fewer than items;
            // m_numEntries below still counts every item.
            if (entry)
                entries.append(std::move(*entry));
        }
        // Read again here, and the change id too, before any member changes: a type error in the
        // change id leaves the previous page's entries, link and change id as they were.
        const QString nextUrl = listPage->object.optString(kNextLink);
        const qint64 changeId = changeIdValue(listPage->object);
        m_entries = std::move(entries);
        m_nextUrl = nextUrl;
        m_numEntries = listPage->items.size();
        m_largestChangeId = changeId;
        return true;
    } catch (const TDWJsonObject::TypeError &) {
        // A required field missing, or a field of the wrong type, in any one item fails the whole
        // page, not just that item.
        return false;
    }
}

std::optional<TDWDocEntry> TDWDriveListParser::docEntryForDict(const TDWJsonObject &file, QByteArrayView text) const
{
    TDWDocEntry entry;
    const TDWJsonObject labels = file.optObject(kLabels).value_or(TDWJsonObject());

    // A trashed file is reported as deleted with only its id, before its media type is looked at,
    // so it is marked deleted even when its type would otherwise be skipped.
    if (labels.optBool(kTrashed)) {
        entry.setDocId(file.requiredString(kId));
        entry.setDeleted(true);
        return entry;
    }

    const QString mimeType = file.optString(kMimeType);
    const QString docType = docTypeByGoogleMimeType(mimeType);
    // A missing media type or an unknown Google format gives no entry; docTypeByGoogleMimeType()
    // has logged why.
    if (docType.isNull())
        return std::nullopt;
    const std::optional<TDWJsonObject> exportLinks = file.optObject(kExportLinks);
    // A form can only be saved through one of its exports.
    if (docType == QLatin1String("form") && !exportLinks)
        return std::nullopt;

    entry.setDocId(file.requiredString(kId));
    entry.setEtag(file.optString(kEtag));
    entry.setTitle(file.optString(kTitle));
    entry.setMimeType(mimeType);
    entry.setDocType(docType);
    entry.setStarred(labels.optBool(kStarred));
    entry.setHidden(labels.optBool(kHidden));
    // Only the field's presence matters; its date is not read.
    entry.setViewedByMe(file.has(kLastViewedByMeDate));
    entry.setLastModifiedName(file.optString(kLastModifyingUserName));
    const QString modified = file.optString(kModifiedDate);
    // The date is parsed only when the field is present, so an absent one leaves the entry's date
    // unset.
    if (!modified.isNull())
        entry.setLastModifiedDate(GDataDateTime(modified).date());

    QStringList parents;
    // An absent parents array gives no parents; each listed parent that is not the root must carry
    // a string id, or the page fails.
    for (const TDWJsonObject &reference : file.optObjectArray(kParents).value_or(QList<TDWJsonObject>())) {
        // The root folder is never recorded as a parent.
        if (!reference.optBool(kIsRoot))
            parents.append(reference.requiredString(kId));
    }
    entry.setParentFolderIds(parents);

    // A type whose config names an export format takes its content URL from exportLinks under that
    // key, null when the file has no exportLinks; any other type takes downloadUrl.
    const QString exportLink = m_config->docTypeConfig(docType).value(kExportLink).toString();
    if (!exportLink.isEmpty())
        entry.setContentUrl(exportLinks ? exportLinks->optString(exportLink.toStdString()) : QString());
    else
        entry.setContentUrl(file.optString(kDownloadUrl));

    // The text as it stood in the page when one was given, else the parsed object written out
    // again.
    entry.setJsonText(text.isNull() ? file.text() : text.toByteArray());
    return entry;
}

QString TDWDriveListParser::docTypeByGoogleMimeType(const QString &mimeType) const
{
    // A file without a media type is logged as an error and gives no entry.
    if (mimeType.isNull()) {
        tdwLog(QStringLiteral("ERROR: No mime type specified."));
        return {};
    }
    const QString docType = m_config->docTypeForGoogleMimeType(mimeType);
    if (!docType.isNull())
        return docType;
    // The service table is asked first; a type it does not list is skipped when it has the Google
    // Apps prefix and otherwise backed up as a plain file, so "text/plain" gives "file" unless the
    // table lists it.
    if (mimeType.startsWith(QLatin1String("application/vnd.google-apps."))) {
        tdwLog(QStringLiteral("Unsupported Google Apps MIME type: %1. Ignoring item.").arg(mimeType));
        return {};
    }
    return QStringLiteral("file");
}
