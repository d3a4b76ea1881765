#include "dataobjects/TDWDownloadCountChanges.h"

#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWRowChangeLog.h"
#include "platform/store/TDWSqlValueCodec.h"

#include <QSet>

namespace {

// Past this many changed rows a recount costs no more than weighing them.
constexpr qsizetype MaxRows = 30000;

const QString Doc = QStringLiteral("Doc");
const QString DocRev = QStringLiteral("DocRev");

// A column's value as SQL's `column = n` takes it.
bool holds(const QVariant &value, qint64 n)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return value.toLongLong() == n;
    case QMetaType::Double:
        return value.toDouble() == double(n);
    default:
        return false;
    }
}

// One revision as the counts see it.
struct Revision
{
    qint64 doc = 0;
    bool latestWithStatus = false;
    qint64 status = 0;
};

std::optional<Revision> revisionBefore(const TDWRowChangeLog::Before &before)
{
    // Its columns as logged: doc, latest, exportStatus.
    if (!before || before->at(0).isNull())
        return std::nullopt;
    return Revision{before->at(0).toLongLong(), holds(before->at(1), 1) && !before->at(2).isNull(), before->at(2).toLongLong()};
}

bool countedBefore(const TDWRowChangeLog::Before &before)
{
    // Its columns as logged: deleted, includeInStatus.
    return before && holds(before->at(0), 0) && holds(before->at(1), 1);
}

} // namespace

TDWDownloadCountChanges::TDWDownloadCountChanges(const TDWPersistentStorePtr &store)
    : m_store(store)
{
    TDWError error;
    m_log = TDWRowChangeLog::start(store,
                                   {{Doc, {QStringLiteral("deleted"), QStringLiteral("includeInStatus")}},
                                    {DocRev, {QStringLiteral("doc"), QStringLiteral("latest"), QStringLiteral("exportStatus")}}},
                                   MaxRows, &error);
    if (!m_log)
        tdwLog(QStringLiteral("ERROR: Unable to watch the download counts' rows: %1").arg(error.description()));
}

TDWDownloadCountChanges::~TDWDownloadCountChanges() = default;

bool TDWDownloadCountChanges::written() const
{
    return !m_log || m_log->changed();
}

std::optional<QHash<qint64, qint64>> TDWDownloadCountChanges::countChanges(TDWManagedObjectContext &moc, TDWError *error) const
{
    const auto revisionsBefore = m_log ? m_log->rowsBefore(DocRev) : std::nullopt;
    const auto docsBefore = m_log ? m_log->rowsBefore(Doc) : std::nullopt;
    if (!revisionsBefore || !docsBefore)
        return std::nullopt;

    // The changed revisions as they are now (a revision deleted since is not
    // found), and the items whose counts may have moved: those a changed
    // revision belonged to before or belongs to now, and those changed themselves.
    QSet<qint64> docs;
    for (auto doc = docsBefore->cbegin(); doc != docsBefore->cend(); ++doc)
        docs.insert(doc.key());
    for (const TDWRowChangeLog::Before &before : *revisionsBefore)
        if (const std::optional<Revision> revision = revisionBefore(before))
            docs.insert(revision->doc);
    QList<Revision> changedNow;
    const auto revisionNow = [](const TDWSqliteStatement &row) { return Revision{row.int64At(1), row.int64At(2) == 1, row.int64At(3)}; };
    const QString revisionColumns = QStringLiteral("SELECT pk, \"doc\", \"latest\" = 1 AND \"exportStatus\" IS NOT NULL, \"exportStatus\" FROM \"DocRev\" ");
    if (!moc.executeSql(m_store, revisionColumns + QStringLiteral("WHERE pk IN (SELECT value FROM json_each(?)) AND \"doc\" IS NOT NULL"),
                        {TDWSqlValueCodec::rowIdArray(revisionsBefore->keys())},
                        [&](const TDWSqliteStatement &row) {
                            changedNow.append(revisionNow(row));
                            docs.insert(changedNow.last().doc);
                            return true;
                        },
                        error))
        return std::nullopt;

    // Those items as they count now; an item not found counts nothing.
    QSet<qint64> countedNow;
    if (!moc.executeSql(m_store,
                        QStringLiteral("SELECT pk FROM \"Doc\" WHERE pk IN (SELECT value FROM json_each(?)) AND \"deleted\" = 0 AND \"includeInStatus\" = 1"),
                        {TDWSqlValueCodec::rowIdArray(docs.values())},
                        [&countedNow](const TDWSqliteStatement &row) {
                            countedNow.insert(row.int64At(0));
                            return true;
                        },
                        error))
        return std::nullopt;
    const auto counted = [&](qint64 doc) {
        const auto before = docsBefore->constFind(doc);
        return before == docsBefore->cend() ? countedNow.contains(doc) : countedBefore(*before);
    };

    // Each changed revision leaves the count it was in and joins the one it is in.
    QHash<qint64, qint64> changes;
    for (const Revision &now : std::as_const(changedNow))
        if (now.latestWithStatus && countedNow.contains(now.doc))
            ++changes[now.status];
    for (const TDWRowChangeLog::Before &before : *revisionsBefore)
        if (const std::optional<Revision> revision = revisionBefore(before); revision && revision->latestWithStatus && counted(revision->doc))
            --changes[revision->status];

    // A revision no write touched is as it was, so it moves a count only where
    // its item came to count or stopped counting: only those items' revisions
    // are read (most runs change no item's standing, and reading every
    // revision of every changed message was most of this step).
    QList<qint64> movedDocs;
    for (auto doc = docsBefore->cbegin(); doc != docsBefore->cend(); ++doc)
        if (countedBefore(*doc) != countedNow.contains(doc.key()))
            movedDocs.append(doc.key());
    if (movedDocs.isEmpty())
        return changes;
    if (!moc.executeSql(m_store, revisionColumns + QStringLiteral("WHERE \"doc\" IN (SELECT value FROM json_each(?))"),
                        {TDWSqlValueCodec::rowIdArray(movedDocs)},
                        [&](const TDWSqliteStatement &row) {
                            const Revision now = revisionNow(row);
                            if (revisionsBefore->contains(row.int64At(0)) || !now.latestWithStatus)
                                return true;
                            changes[now.status] += countedNow.contains(now.doc) ? 1 : -1;
                            return true;
                        },
                        error))
        return std::nullopt;
    return changes;
}
