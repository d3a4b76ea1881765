#include "services/TDWUnchangedDocEntries.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWClock.h"
#include "platform/json/TDWJsonReader.h"
#include "platform/store/TDWJsonArchive.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QAnyStringView>
#include <QHash>

#include <algorithm>
#include <array>
#include <numeric>

namespace {

QString jsonArray(const QStringList &texts)
{
    return QStringLiteral("[") + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

QDateTime dateOf(const TDWSqliteStatement &row, int column)
{
    return row.isNull(column) ? QDateTime() : TDWSqlValueCodec::dateFromSecondsSinceReferenceDate(row.doubleAt(column));
}

// A text column equal to the value as a setter finds them: both nothing, or
// both something and the same. Compared where SQLite holds the text: a page's
// rows made into strings only to be compared cost a tenth of its reading.
bool sameText(const TDWSqliteStatement &row, int column, const QString &given)
{
    if (row.isNull(column))
        return given.isNull();
    return !given.isNull() && QAnyStringView::equal(row.textViewAt(column), given);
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

// What the rows of a candidate's item tell: its latest revision, whether that
// revision's own columns describe the entry, and its current links as a child.
struct TDWUnchangedDocEntries::Revision
{
    qint64 row = 0;
    // Latest revisions found: more than one is left to the object path.
    int rows = 0;
    bool describes = false;
    struct Link
    {
        // The parent's place among the entry's parents, -1 when it is none of them.
        qsizetype parent = -1;
        bool tag = false;
        qint64 row = 0;
    };
    QList<Link> links;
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
    // An item the page names more than once as an entry or a child may be
    // changed by another entry of the page: the object path orders that. So
    // may a tag the page names as a parent (its revision is sighted with its
    // items), and an entry whose parent is an entry of the page that does not
    // stay on rows itself (a folder deleted on the page ends its children's
    // links): those are left out once the rows are read. Naming any other
    // item as a parent changes none of its own rows.
    QHash<QString, int> named;
    named.reserve(entries.size());
    QSet<QString> namedAsParent;
    namedAsParent.reserve(entries.size());
    QSet<QString> changeable;
    for (const TDWDocEntry &entry : entries) {
        ++named[entry.docId()];
        for (const QString &parent : entry.parentFolderIds())
            namedAsParent.insert(parent);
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
        if (!mayBeUnchanged(entry) || named.value(entry.docId()) != 1 || namedMeanwhile.contains(entry.docId())
            || (entry.docType() == QLatin1String("tag") && namedAsParent.contains(entry.docId()))
            || std::any_of(parents.cbegin(), parents.cend(), [&changeable](const QString &parent) { return changeable.contains(parent); }))
            continue;
        candidates.append(&entry);
        ids.append(entry.docId());
    }
    if (ids.isEmpty())
        return true;

    // One query for both: the latest revision with the current links as a
    // child beside it (a row per link; none, one row with no link). Each row
    // names its candidate by its place in the array and is compared while it
    // is current.
    QList<Revision> revisions(candidates.size());
    TDWJsonReader reader;
    const bool read = moc.executeSql(
        store,
        QStringLiteral("SELECT j.key, d.\"deleted\", r.pk, r.\"title\", r.\"etag\", r.\"exportType\", r.\"ownerName\", r.\"ownerEmail\", "
                       "r.\"lastModifiedName\", r.\"lastModifiedEmail\", r.\"content\", r.\"summary\", r.\"location\", r.\"photoEtag\", "
                       "r.\"contentUrl\", r.\"lastModifiedDate\", r.\"publishDate\", r.\"exportStatus\", r.\"starred\", r.\"hidden\", "
                       "r.\"shared\", r.\"liked\", r.\"viewedByMe\", r.\"extensiblePropertiesData\", r.\"dirPath\", l.pk, p.pk, p.\"docId\", "
                       "p.\"docType\" FROM json_each(?) j CROSS JOIN \"Doc\" d ON d.\"docId\" = j.value "
                       "JOIN \"DocRev\" r ON r.\"doc\" = d.pk AND r.\"latest\" = 1 "
                       "LEFT JOIN \"DocParent\" l ON l.\"doc\" = d.pk AND l.\"assocCurrent\" = 1 LEFT JOIN \"Doc\" p ON p.pk = l.\"parentDoc\""),
        {TDWJsonArchive::stringArray(ids)},
        [this, &revisions, &candidates, &reader](const TDWSqliteStatement &row) {
            const qint64 candidate = row.int64At(0);
            if (candidate < 0 || candidate >= revisions.size())
                return true;
            const TDWDocEntry &entry = *candidates.at(candidate);
            Revision &revision = revisions[candidate];
            const qint64 revisionRow = row.int64At(2);
            if (revision.rows == 0) {
                revision.rows = 1;
                revision.row = revisionRow;
                revision.describes = describes(row, entry, reader);
            } else if (revision.row != revisionRow) {
                revision.rows = 2;
            }
            // A link whose parent row is missing counts as no link, as before.
            if (revision.rows != 1 || !revision.describes || row.isNull(25) || row.isNull(26))
                return true;
            const QStringList &parents = entry.parentFolderIds();
            const QUtf8StringView parentId = row.textViewAt(27);
            const auto parent = std::find_if(parents.cbegin(), parents.cend(),
                                             [parentId](const QString &id) { return QAnyStringView::equal(parentId, id); });
            revision.links.append({parent == parents.cend() ? -1 : parent - parents.cbegin(),
                                   QAnyStringView::equal(row.textViewAt(28), QLatin1StringView("tag")), row.int64At(25)});
            return true;
        },
        error);
    if (!read)
        return false;
    m_unchanged.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Revision &revision = revisions.at(i);
        if (revision.rows != 1 || !revision.describes || !linkedAsParentsSay(revision, *candidates.at(i)))
            continue;
        Sighting &sighting = m_unchanged[candidates.at(i)->docId()];
        sighting.revisionRow = revision.row;
        for (const Revision::Link &link : revision.links)
            sighting.linkRows.append(link.row);
    }
    leaveOutChildrenOfChanged(entries, candidates);
    return true;
}

void TDWUnchangedDocEntries::leaveOutChildrenOfChanged(const QList<TDWDocEntry> &entries, const QList<const TDWDocEntry *> &candidates)
{
    QSet<QString> onPage;
    onPage.reserve(entries.size());
    for (const TDWDocEntry &entry : entries)
        onPage.insert(entry.docId());
    const auto changedParent = [this, &onPage](const QString &parent) { return onPage.contains(parent) && !m_unchanged.contains(parent); };
    // Down the page's own folder tree: a level left out may leave out the next.
    for (qsizetype before = -1; before != m_unchanged.size();) {
        before = m_unchanged.size();
        for (const TDWDocEntry *candidate : candidates) {
            const QStringList &parents = candidate->parentFolderIds();
            if (m_unchanged.contains(candidate->docId()) && std::any_of(parents.cbegin(), parents.cend(), changedParent))
                m_unchanged.remove(candidate->docId());
        }
    }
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

bool TDWUnchangedDocEntries::mayBeUnchanged(const TDWDocEntry &entry)
{
    return !entry.deleted() && entry.docType() != QLatin1String("contact") && entry.docType() != QLatin1String("calendarmeta")
           && entry.childDocId().isEmpty();
}

bool TDWUnchangedDocEntries::describes(const TDWSqliteStatement &row, const TDWDocEntry &entry, TDWJsonReader &reader) const
{
    if (row.int64At(1) != 0)
        return false;
    // Fix flags are kept in the archive for these types; the object path reads them.
    static const std::array<QLatin1StringView, 4> fixedTypes{QLatin1StringView("word"), QLatin1StringView("xls"),
                                                             QLatin1StringView("ppt"), QLatin1StringView("calendar")};
    if (!row.isNull(5)) {
        const QUtf8StringView exportType = row.textViewAt(5);
        if (std::any_of(fixedTypes.cbegin(), fixedTypes.cend(), [exportType](QLatin1StringView type) { return QAnyStringView::equal(exportType, type); }))
            return false;
    }
    // A grouping item's revision has no folder and is offered nothing.
    const qint64 exportStatus = row.isNull(17) ? -1 : row.int64At(17);
    if (waitsForDownload(exportStatus) && (m_offersDownloads || row.isNull(24) || row.textViewAt(24).isEmpty()))
        return false;
    // Reused only with the same title, etag and modification date.
    if (entry.title().isNull() || !sameText(row, 3, entry.title()) || entry.etag().isNull() || !sameText(row, 4, entry.etag())
        || !entry.lastModifiedDate().isValid() || !sameDate(dateOf(row, 15), entry.lastModifiedDate()))
        return false;
    if ((row.int64At(18) != 0) != entry.starred() || (row.int64At(19) != 0) != entry.hidden() || (row.int64At(20) != 0) != entry.shared()
        || (row.int64At(21) != 0) != entry.liked() || (row.int64At(22) != 0) != entry.viewedByMe())
        return false;
    const QString ownerEmail =
        entry.ownerEmail().isEmpty() && entry.accessRole() == QLatin1String("owner") ? m_ownerEmail : entry.ownerEmail();
    if (!sameText(row, 6, entry.ownerName()) || !sameText(row, 7, ownerEmail) || !sameText(row, 8, entry.lastModifiedName())
        || !sameText(row, 9, entry.lastModifiedEmail()) || !sameDate(dateOf(row, 16), entry.publishDate())
        || !sameText(row, 10, entry.content()) || !sameText(row, 11, entry.summary()) || !sameText(row, 12, entry.location())
        || !sameText(row, 13, entry.photoEtag()) || !sameText(row, 14, secureContentUrl(entry.contentUrl())))
        return false;
    const QByteArrayView archive = row.blobViewAt(23);
    if (archive.isEmpty())
        return false;
    const std::optional<simdjson::dom::element> root = entry.jsonObject(reader);
    return root && TDWJsonArchive::memberEquals(QByteArray::fromRawData(archive.data(), archive.size()), "jsonDictionary", *root);
}

bool TDWUnchangedDocEntries::linkedAsParentsSay(const Revision &revision, const TDWDocEntry &entry)
{
    // The current links are exactly the entry's parents (none a tag, whose revision is seen too).
    if (revision.links.size() != entry.parentFolderIds().size())
        return false;
    const auto &links = revision.links;
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        if (link->tag || link->parent < 0)
            return false;
        // Two links to one parent leave another parent unlinked.
        if (std::any_of(links.cbegin(), link, [link](const Revision::Link &before) { return before.parent == link->parent; }))
            return false;
    }
    return true;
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
    // Stamped as the object path's save stamps the rows it writes.
    const QVariant now = TDWSqlValueCodec::storageValue(TDWClock::now());
    if (!revisionRows.isEmpty())
        moc.addSqlToSave(store,
                         QStringLiteral("UPDATE \"DocRev\" SET \"lastSeenDate\" = ?, \"contentUrlDate\" = ?, \"modifiedDate\" = ? "
                                        "WHERE pk IN (SELECT value FROM json_each(?))"),
                         {seenValue, now, now, jsonArray(revisionRows)});
    if (!linkRows.isEmpty())
        moc.addSqlToSave(store,
                         QStringLiteral("UPDATE \"DocParent\" SET \"lastSeenDate\" = ?, \"modifiedDate\" = ? WHERE pk IN (SELECT value FROM json_each(?))"),
                         {seenValue, now, jsonArray(linkRows)});
}
