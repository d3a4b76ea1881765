#include "services/TDWUnchangedDocEntries.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWClock.h"
#include "platform/json/TDWJsonReader.h"
#include "platform/store/TDWJsonArchive.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace {

QString jsonArray(const QStringList &texts)
{
    return QStringLiteral("[") + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// A text column as the setters see it: NULL is a null string, an empty text an empty one.
QString textOf(const TDWSqliteStatement &row, int column)
{
    if (row.isNull(column))
        return QString();
    const QString text = row.textAt(column);
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QDateTime dateOf(const TDWSqliteStatement &row, int column)
{
    return row.isNull(column) ? QDateTime() : TDWSqlValueCodec::dateFromSecondsSinceReferenceDate(row.doubleAt(column));
}

// Equal as a setter finds them: both nothing, or both something and the same.
bool sameText(const QString &stored, const QString &given)
{
    return stored.isNull() == given.isNull() && stored == given;
}

bool sameDate(const QDateTime &stored, const QDateTime &given)
{
    return stored.isValid() == given.isValid() && (!stored.isValid() || stored == given);
}

bool waitsForDownload(qint64 status)
{
    return status == TDWDocRev::DownloadPending || status == TDWDocRev::DownloadFailed || status == TDWDocRev::FileMissing;
}

QString secureContentUrl(const QString &url)
{
    if (!url.isNull() && url.startsWith(QLatin1String("http:"), Qt::CaseInsensitive))
        return QStringLiteral("https:") + url.mid(5);
    return url;
}

} // namespace

struct TDWUnchangedDocEntries::Revision
{
    qint64 row = 0;
    bool deleted = false;
    QString title, etag, exportType, ownerName, ownerEmail, lastModifiedName, lastModifiedEmail, content, summary, location,
        photoEtag, contentUrl, dirPath;
    QDateTime lastModifiedDate, publishDate;
    qint64 exportStatus = 0;
    bool starred = false, hidden = false, shared = false, liked = false, viewedByMe = false;
    QByteArray archive;
    // Current links as a child: the parent's item id, type and the link's row.
    struct Link
    {
        QString parentDocId;
        QString parentDocType;
        qint64 row = 0;
    };
    QList<Link> links;
    int rows = 0;
};

TDWUnchangedDocEntries::TDWUnchangedDocEntries(const QString &service, const QString &ownerEmail, bool offersDownloads)
    : m_service(service)
    , m_ownerEmail(ownerEmail)
    , m_offersDownloads(offersDownloads)
{
}

bool TDWUnchangedDocEntries::read(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store, const QList<TDWDocEntry> &entries,
                                  TDWError *error, const QList<QList<TDWDocEntry>> &storedMeanwhile)
{
    // Calendars compare their access role and may keep stores of events: never here.
    if (m_service == TDWServiceIds::Calendar || entries.isEmpty())
        return true;
    // An item the page names more than once (as an entry, a parent or a
    // child), or whose parent is an entry of the page, may be changed by
    // another entry of the page: the object path orders that.
    QHash<QString, int> named;
    named.reserve(entries.size() * 2);
    QSet<QString> changeable;
    changeable.reserve(entries.size());
    for (const TDWDocEntry &entry : entries) {
        ++named[entry.docId()];
        changeable.insert(entry.docId());
        for (const QString &parent : entry.parentFolderIds())
            ++named[parent];
        if (!entry.childDocId().isEmpty()) {
            ++named[entry.childDocId()];
            changeable.insert(entry.childDocId());
        }
    }
    // The same for the page stored meanwhile, whose rows may not be written
    // yet: the items it names, and the parents whose links as a parent it may
    // end (an item it deletes ends its children's links; an item's id, type
    // and row, all a child's comparison reads of its parent, never change).
    QSet<QString> namedMeanwhile;
    namedMeanwhile.reserve(std::accumulate(storedMeanwhile.cbegin(), storedMeanwhile.cend(), qsizetype(0),
                                           [](qsizetype sum, const QList<TDWDocEntry> &page) { return sum + page.size() * 2; }));
    for (const QList<TDWDocEntry> &page : storedMeanwhile) {
        for (const TDWDocEntry &entry : page) {
            namedMeanwhile.insert(entry.docId());
            for (const QString &parent : entry.parentFolderIds())
                namedMeanwhile.insert(parent);
            if (entry.deleted())
                changeable.insert(entry.docId());
            if (!entry.childDocId().isEmpty()) {
                namedMeanwhile.insert(entry.childDocId());
                changeable.insert(entry.childDocId());
            }
        }
    }
    QList<const TDWDocEntry *> candidates;
    candidates.reserve(entries.size());
    QStringList ids;
    ids.reserve(entries.size());
    for (const TDWDocEntry &entry : entries) {
        const QStringList &parents = entry.parentFolderIds();
        if (named.value(entry.docId()) != 1 || namedMeanwhile.contains(entry.docId())
            || std::any_of(parents.cbegin(), parents.cend(), [&changeable](const QString &parent) { return changeable.contains(parent); }))
            continue;
        candidates.append(&entry);
        ids.append(entry.docId());
    }
    if (ids.isEmpty())
        return true;
    const QString idArray = TDWJsonArchive::stringArray(ids);

    // One query for both: the latest revision with the current links as a
    // child beside it (a row per link; none, one row with no link).
    QHash<QString, Revision> revisions;
    revisions.reserve(ids.size());
    const bool read = moc.executeSql(
        store,
        QStringLiteral("SELECT d.\"docId\", d.\"deleted\", r.pk, r.\"title\", r.\"etag\", r.\"exportType\", r.\"ownerName\", r.\"ownerEmail\", "
                       "r.\"lastModifiedName\", r.\"lastModifiedEmail\", r.\"content\", r.\"summary\", r.\"location\", r.\"photoEtag\", "
                       "r.\"contentUrl\", r.\"lastModifiedDate\", r.\"publishDate\", r.\"exportStatus\", r.\"starred\", r.\"hidden\", "
                       "r.\"shared\", r.\"liked\", r.\"viewedByMe\", r.\"extensiblePropertiesData\", r.\"dirPath\", l.pk, p.pk, p.\"docId\", "
                       "p.\"docType\" FROM \"Doc\" d JOIN \"DocRev\" r ON r.\"doc\" = d.pk AND r.\"latest\" = 1 "
                       "LEFT JOIN \"DocParent\" l ON l.\"doc\" = d.pk AND l.\"assocCurrent\" = 1 LEFT JOIN \"Doc\" p ON p.pk = l.\"parentDoc\" "
                       "WHERE d.\"docId\" IN (SELECT value FROM json_each(?))"),
        {idArray},
        [&revisions](const TDWSqliteStatement &row) {
            Revision &revision = revisions[row.textAt(0)];
            const qint64 revisionRow = row.int64At(2);
            if (revision.rows > 0 && revision.row != revisionRow) {
                // More than one latest revision: the object path sorts that out.
                revision.rows = 2;
                return true;
            }
            if (revision.rows == 0) {
                revision.rows = 1;
                revision.deleted = row.int64At(1) != 0;
                revision.row = revisionRow;
                revision.title = textOf(row, 3);
                revision.etag = textOf(row, 4);
                revision.exportType = textOf(row, 5);
                revision.ownerName = textOf(row, 6);
                revision.ownerEmail = textOf(row, 7);
                revision.lastModifiedName = textOf(row, 8);
                revision.lastModifiedEmail = textOf(row, 9);
                revision.content = textOf(row, 10);
                revision.summary = textOf(row, 11);
                revision.location = textOf(row, 12);
                revision.photoEtag = textOf(row, 13);
                revision.contentUrl = textOf(row, 14);
                revision.lastModifiedDate = dateOf(row, 15);
                revision.publishDate = dateOf(row, 16);
                revision.exportStatus = row.isNull(17) ? -1 : row.int64At(17);
                revision.starred = row.int64At(18) != 0;
                revision.hidden = row.int64At(19) != 0;
                revision.shared = row.int64At(20) != 0;
                revision.liked = row.int64At(21) != 0;
                revision.viewedByMe = row.int64At(22) != 0;
                revision.archive = row.blobAt(23);
                revision.dirPath = textOf(row, 24);
            }
            // A link whose parent row is missing counts as no link, as before.
            if (!row.isNull(25) && !row.isNull(26))
                revision.links.append({textOf(row, 27), textOf(row, 28), row.int64At(25)});
            return true;
        },
        error);
    if (!read)
        return false;
    TDWJsonReader reader;
    m_unchanged.reserve(candidates.size());
    for (const TDWDocEntry *const candidate : std::as_const(candidates)) {
        const TDWDocEntry &entry = *candidate;
        const auto found = revisions.constFind(entry.docId());
        if (found == revisions.cend() || !describes(*found, entry, reader))
            continue;
        Sighting &sighting = m_unchanged[entry.docId()];
        sighting.revisionRow = found->row;
        for (const Revision::Link &link : found->links)
            sighting.linkRows.append(link.row);
    }
    return true;
}

void TDWUnchangedDocEntries::keepOnly(const QList<TDWDocEntry> &entries)
{
    if (m_unchanged.isEmpty())
        return;
    QSet<QString> kept;
    kept.reserve(entries.size());
    for (const TDWDocEntry &entry : entries)
        kept.insert(entry.docId());
    m_unchanged.removeIf([&kept](const QHash<QString, Sighting>::iterator &it) { return !kept.contains(it.key()); });
}

bool TDWUnchangedDocEntries::describes(const Revision &revision, const TDWDocEntry &entry, TDWJsonReader &reader) const
{
    if (revision.rows != 1 || revision.deleted || entry.deleted() || entry.docType() == QLatin1String("contact")
        || entry.docType() == QLatin1String("calendarmeta") || !entry.childDocId().isEmpty())
        return false;
    // Fix flags are kept in the archive for these types; the object path reads them.
    static const QStringList fixedTypes{QStringLiteral("word"), QStringLiteral("xls"), QStringLiteral("ppt"), QStringLiteral("calendar")};
    if (fixedTypes.contains(revision.exportType))
        return false;
    // A grouping item's revision has no folder and is offered nothing.
    if (waitsForDownload(revision.exportStatus) && (m_offersDownloads || revision.dirPath.isEmpty()))
        return false;
    // Reused only with the same title, etag and modification date.
    if (entry.title().isNull() || !sameText(revision.title, entry.title()) || entry.etag().isNull()
        || !sameText(revision.etag, entry.etag()) || !entry.lastModifiedDate().isValid()
        || !sameDate(revision.lastModifiedDate, entry.lastModifiedDate()))
        return false;
    if (revision.starred != entry.starred() || revision.hidden != entry.hidden() || revision.shared != entry.shared()
        || revision.liked != entry.liked() || revision.viewedByMe != entry.viewedByMe())
        return false;
    const QString ownerEmail =
        entry.ownerEmail().isEmpty() && entry.accessRole() == QLatin1String("owner") ? m_ownerEmail : entry.ownerEmail();
    if (!sameText(revision.ownerName, entry.ownerName()) || !sameText(revision.ownerEmail, ownerEmail)
        || !sameText(revision.lastModifiedName, entry.lastModifiedName()) || !sameText(revision.lastModifiedEmail, entry.lastModifiedEmail())
        || !sameDate(revision.publishDate, entry.publishDate()) || !sameText(revision.content, entry.content())
        || !sameText(revision.summary, entry.summary()) || !sameText(revision.location, entry.location())
        || !sameText(revision.photoEtag, entry.photoEtag()) || !sameText(revision.contentUrl, secureContentUrl(entry.contentUrl())))
        return false;
    // The current links are exactly the entry's parents (none a tag, whose revision is seen too).
    if (revision.links.size() != entry.parentFolderIds().size())
        return false;
    const auto &links = revision.links;
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        if (link->parentDocType == QLatin1String("tag") || !entry.parentFolderIds().contains(link->parentDocId))
            return false;
        // Two links to one parent leave another parent unlinked.
        if (std::any_of(links.cbegin(), link, [link](const Revision::Link &before) { return before.parentDocId == link->parentDocId; }))
            return false;
    }
    const std::optional<simdjson::dom::element> root = entry.jsonObject(reader);
    return root && !revision.archive.isEmpty() && TDWJsonArchive::memberEquals(revision.archive, "jsonDictionary", *root);
}

void TDWUnchangedDocEntries::addSightingsToSave(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store, const QDateTime &seen) const
{
    QStringList revisionRows;
    QStringList linkRows;
    revisionRows.reserve(m_unchanged.size());
    linkRows.reserve(m_unchanged.size());
    for (const Sighting &sighting : m_unchanged) {
        revisionRows.append(QString::number(sighting.revisionRow));
        for (const qint64 row : sighting.linkRows)
            linkRows.append(QString::number(row));
    }
    const QVariant seenValue = TDWSqlValueCodec::storageValue(seen);
    if (!revisionRows.isEmpty())
        moc.addSqlToSave(store,
                         QStringLiteral("UPDATE \"DocRev\" SET \"lastSeenDate\" = ?, \"contentUrlDate\" = ? WHERE pk IN (SELECT value FROM json_each(?))"),
                         {seenValue, TDWSqlValueCodec::storageValue(TDWClock::now()), jsonArray(revisionRows)});
    if (!linkRows.isEmpty())
        moc.addSqlToSave(store, QStringLiteral("UPDATE \"DocParent\" SET \"lastSeenDate\" = ? WHERE pk IN (SELECT value FROM json_each(?))"),
                         {seenValue, jsonArray(linkRows)});
}
