/*
 * Builds the benchmark fixtures. A Stack opens a data folder through the engine and adds accounts.
 * The fill functions then write mail, docs and contacts rows straight into existing store files
 * through RawDb, and addBackupIterations records the matching backups in the master store. Each
 * fill uses one transaction on its own connection, reuses prepared statements by binding, stepping
 * and resetting them per row, and ends with RawDb::commitFill. Dates come from hour(n) passed
 * through stored(), and fixed random seeds give the same titles on every run.
 */
#include "BenchStores.h"

#include "app/TDWMakeEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWSqlValueCodec.h"

#include <QFile>

#include <cstdio>
#include <random>

namespace bench {

const QStringList Services{QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"),
                           QStringLiteral("reader"), QStringLiteral("picasaweb")};

// Adds n hours to a fixed UTC midnight; the 3600LL keeps the product in 64 bits, so a large n
// cannot overflow int.
QDateTime hour(int n)
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(3600LL * n);
}

// Converts through the codec the stores use, so the raw inserts hold the same numbers the
// application would write.
double stored(const QDateTime &date)
{
    return TDWSqlValueCodec::secondsSinceReferenceDate(date);
}

// One word is written as UTF-8 escape bytes so that titles include a non-ASCII letter.
const char *const TitleWords[10] = {"budget", "caf\xc3\xa9", "meeting", "schedule", "holiday", "invoice", "garden", "report", "travel", "review"};

const QDateTime &midSnapshot()
{
    // Built once on first call and returned by reference, so every caller shares one hour-20
    // value.
    static const QDateTime s = hour(20);
    return s;
}

RawDb::RawDb(const QString &path)
{
    // No SQLITE_OPEN_CREATE flag is passed, so the file must already exist with its schema.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA mmap_size=268435456;");
}

RawDb::~RawDb()
{
    sqlite3_close_v2(db);
}

// Runs one or more semicolon-separated statements; a failure prints the SQL and SQLite's message
// to stderr, and the caller carries on since nothing is returned.
void RawDb::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "SQL failed: %s: %s\n", sql, message);
        sqlite3_free(message);
    }
}

sqlite3_stmt *RawDb::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    // The persistent flag suits statements that are bound and stepped thousands of times; on
    // failure the error is printed and the returned statement is null.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "prepare failed: %s: %s\n", sql, sqlite3_errmsg(db));
    return statement;
}

void RawDb::commitFill()
{
    // Must follow an exec("BEGIN") on the same connection.
    exec("COMMIT");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    exec("ANALYZE");
}

void bindText(sqlite3_stmt *statement, int index, const QByteArray &text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because callers pass
    // temporaries such as username.toUtf8() that are gone before sqlite3_step.
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

Stack::Stack(const QString &folder, const QStringList &accounts)
    : engine(TDWMakeEngineContext())
{
    // The file manager is pointed at `folder` before open() builds the coordinator, and accounts
    // are added only after open() has installed the store manager.
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*engine, folder);
    open();
    auto moc = engine->masterStore().newMoc();
    for (const QString &account : accounts)
        TDWAccount::addAccountWithUsername(*engine, account, {}, 1, Services, false, *moc);
}

void Stack::open()
{
    // The coordinator is installed first, then a store manager built from it; the destructor
    // clears them in the opposite order.
    coordinator = engine->masterStore().persistentStoreCoordinatorMigrating(false);
    engine->masterStore().setPersistentStoreCoordinator(coordinator);
    storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, engine->masterStore().masterStore());
    engine->masterStore().setStoreMgr(storeMgr);
}

Stack::~Stack()
{
    // Runs before the members are destroyed, so engine still exists while its references are
    // cleared.
    engine->masterStore().setStoreMgr(nullptr);
    engine->masterStore().setPersistentStoreCoordinator(nullptr);
}

void fillMailStore(const QString &path, const QString &username)
{
    RawDb raw(path);
    raw.exec("BEGIN");
    sqlite3_stmt *folder = raw.prepare("INSERT INTO MailFolder (pk, accountUsername, folderPath, folderPath__ci, folderType, backup, current, firstSeenDate) "
                                       "VALUES (?, ?, ?, ?, ?, 1, 1, ?)");
    for (int k = 1; k <= MailLabels + ArchiveLabels; ++k) {
        // Folder k is named as follows: k=1 is INBOX, 2-50 are "Work/Label k", 51-500 are "Label
        // k" and 501-1000 are "Archive/Label k". For example, k=37 gives "Work/Label 37".
        const QByteArray name = k == 1 ? QByteArray("INBOX") : k <= 50 ? "Work/Label " + QByteArray::number(k)
                                : k <= MailLabels                        ? "Label " + QByteArray::number(k)
                                                                     : "Archive/Label " + QByteArray::number(k);
        sqlite3_bind_int64(folder, 1, k);
        bindText(folder, 2, username.toUtf8());
        bindText(folder, 3, name);
        bindText(folder, 4, name.toLower());
        sqlite3_bind_int(folder, 5, k == 1 ? 2 : 1);
        // Ordinary labels are first seen at hour 0, and archive label k at hour k % 20; for
        // example, k=517 is first seen at hour 17.
        sqlite3_bind_double(folder, 6, stored(hour(k <= MailLabels ? 0 : k % 20)));
        sqlite3_step(folder);
        sqlite3_reset(folder);
    }
    sqlite3_finalize(folder);
    sqlite3_stmt *archived = raw.prepare("INSERT INTO MailItem (messageDoc, mailFolder, current, firstSeenDate) VALUES (?, ?, 1, ?)");
    for (int k = MailLabels + 1; k <= MailLabels + ArchiveLabels; ++k)
        for (int m = 0; m < 10; ++m) {
            // Archive label k holds ten messages starting at 5001 + 10·(k−501). So k=501 holds
            // 5001-5010 and k=1000 holds 9991-10000, all of which also sit in a regular label.
            sqlite3_bind_int64(archived, 1, 5001 + 10 * (k - MailLabels - 1) + m);
            sqlite3_bind_int64(archived, 2, k);
            sqlite3_bind_double(archived, 3, stored(hour(k % 20)));
            sqlite3_step(archived);
            sqlite3_reset(archived);
        }
    sqlite3_finalize(archived);
    sqlite3_stmt *doc = raw.prepare("INSERT INTO Doc (pk, service, accountUsername, docId, docType, includeInStatus, deleted) "
                                    "VALUES (?, 'mail', ?, ?, 'message', 1, ?)");
    sqlite3_stmt *rev = raw.prepare("INSERT INTO DocRev (doc, title, title__ci, sortTitle, who, lastModifiedDate, firstSeenDate, lastSeenDate, obsoletedDate, "
                                    "latest, exportStatus, isUnread) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *link = raw.prepare("INSERT INTO MailItem (messageDoc, mailFolder, current, firstSeenDate) VALUES (?, ?, 1, ?)");
    std::mt19937 random(11);
    for (int i = 1; i <= MailMessages; ++i) {
        const bool deleted = i % 20 == 0;
        sqlite3_bind_int64(doc, 1, i);
        bindText(doc, 2, username.toUtf8());
        bindText(doc, 3, "msg-" + QByteArray::number(i));
        sqlite3_bind_int(doc, 4, deleted ? 1 : 0);
        sqlite3_step(doc);
        sqlite3_reset(doc);
        // Two word draws plus the number give each message its title; seed 11 repeats them on
        // every run.
        const QByteArray title = QByteArray(TitleWords[random() % 10]) + " " + TitleWords[random() % 10] + " " + QByteArray::number(i);
        const int first = i % 15;
        // Messages with i % 10 of 0, 1 or 2 get two revisions, three in ten. Revision r is seen at
        // hour i % 15 + 15·r, so i=12 gives hours 12 and 27.
        const int revisions = i % 10 < 3 ? 2 : 1;
        for (int r = 0; r < revisions; ++r) {
            const bool latest = r == revisions - 1;
            const int seen = first + 15 * r;
            sqlite3_bind_int64(rev, 1, i);
            bindText(rev, 2, title);
            bindText(rev, 3, title.toLower());
            bindText(rev, 4, title);
            bindText(rev, 5, "Person " + QByteArray::number(i % 997));
            // Minutes apart, with ties every tenth message.
            sqlite3_bind_double(rev, 6, stored(hour(0).addSecs(60LL * (i - i % 10 / 9))));
            sqlite3_bind_double(rev, 7, stored(hour(seen)));
            sqlite3_bind_double(rev, 8, stored(hour(seen)));
            // A replaced revision ends when the next one is first seen. A deleted message's latest
            // revision ends an hour after it was seen: i=20, seen at hours 5 and 20, ends at hour
            // 21.
            if (!latest)
                sqlite3_bind_double(rev, 9, stored(hour(seen + 15)));
            else if (deleted)
                sqlite3_bind_double(rev, 9, stored(hour(seen + 1)));
            else
                sqlite3_bind_null(rev, 9);
            sqlite3_bind_int(rev, 10, latest ? 1 : 0);
            // Mostly backed up, some pending and some failed: the status column has something to sort.
            sqlite3_bind_int(rev, 11, i % 100 == 0 ? 2 : i % 40 == 0 ? 1 : 3);
            sqlite3_bind_int(rev, 12, i % 4 == 1 ? 1 : 0);
            sqlite3_step(rev);
            sqlite3_reset(rev);
        }
        // Inbox the first 5,000, then 50 in each label; the rest unlabeled.
        const int label = i <= 5000 ? 1 : i <= 5000 + 50 * (MailLabels - 1) ? 2 + (i - 5001) / 50 : 0;
        if (label) {
            sqlite3_bind_int64(link, 1, i);
            sqlite3_bind_int64(link, 2, label);
            // Every link is first seen at hour 0, whatever snapshot the message itself first
            // appears at.
            sqlite3_bind_double(link, 3, stored(hour(0)));
            sqlite3_step(link);
            sqlite3_reset(link);
        }
    }
    sqlite3_finalize(doc);
    sqlite3_finalize(rev);
    sqlite3_finalize(link);
    raw.commitFill();
}

namespace {

// Writes the items of a Drive or contacts store straight into its file, in one
// transaction. Each item has the mail fixture's history: first seen at one of
// the first 15 snapshots, three in ten changed 15 backups later, one in twenty
// deleted a backup after its last change (its links end then too).
struct ItemWriter
{
    // `service` is spliced into the SQL text, so it must be a literal with no quote; the
    // transaction begun here is committed by the destructor.
    ItemWriter(const QString &path, const QString &username, const char *service)
        : raw(path)
        , username(username.toUtf8())
    {
        raw.exec("BEGIN");
        doc = raw.prepare(QByteArray("INSERT INTO Doc (pk, service, accountUsername, docId, docType, docTypeLabel, includeInStatus, deleted) "
                                     "VALUES (?, '")
                          + service + "', ?, ?, ?, ?, 1, ?)");
        rev = raw.prepare("INSERT INTO DocRev (doc, title, title__ci, who, lastModifiedDate, firstSeenDate, lastSeenDate, obsoletedDate, latest, "
                          "exportStatus) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        link = raw.prepare("INSERT INTO DocParent (doc, parentDoc, assocCurrent, firstSeenDate, lastSeenDate, obsoletedDate) VALUES (?, ?, ?, ?, ?, ?)");
    }
    // The fill functions commit just by letting the writer go out of scope; the statements are
    // finalized before COMMIT runs.
    ~ItemWriter()
    {
        sqlite3_finalize(doc);
        sqlite3_finalize(rev);
        sqlite3_finalize(link);
        raw.commitFill();
    }
    static int firstSeen(int pk) { return pk % 15; }
    static bool isDeleted(int pk) { return pk % 20 == 0; }
    // For example, pk=40 is first seen at 10 and last seen at 25. It is deleted, so its links end
    // at 26, the hour its latest revision is obsoleted.
    static int lastSeen(int pk) { return firstSeen(pk) + (pk % 10 < 3 ? 15 : 0); }
    // Where its links end, if the item is deleted.
    static int endOfLinks(int pk) { return lastSeen(pk) + 1; }

    // A grouping item (folder, group) is never changed or deleted here.
    void add(int pk, const QByteArray &docId, const char *docType, const char *label, const QByteArray &title, const QByteArray &who, bool grouping)
    {
        // Groupings get one revision and are never deleted, whatever their pk.
        const bool deleted = !grouping && isDeleted(pk);
        sqlite3_bind_int64(doc, 1, pk);
        bindText(doc, 2, username);
        bindText(doc, 3, docId);
        // SQLITE_STATIC is enough because docType and label point at string literals that outlive
        // the step.
        sqlite3_bind_text(doc, 4, docType, -1, SQLITE_STATIC);
        sqlite3_bind_text(doc, 5, label, -1, SQLITE_STATIC);
        sqlite3_bind_int(doc, 6, deleted ? 1 : 0);
        sqlite3_step(doc);
        sqlite3_reset(doc);
        const int revisions = !grouping && pk % 10 < 3 ? 2 : 1;
        for (int r = 0; r < revisions; ++r) {
            const bool latest = r == revisions - 1;
            const int seen = firstSeen(pk) + 15 * r;
            sqlite3_bind_int64(rev, 1, pk);
            bindText(rev, 2, title);
            bindText(rev, 3, title.toLower());
            bindText(rev, 4, who);
            // Modified pk minutes after hour 0, so unlike the mail fixture there are no ties.
            sqlite3_bind_double(rev, 5, stored(hour(0).addSecs(60LL * pk)));
            sqlite3_bind_double(rev, 6, stored(hour(seen)));
            sqlite3_bind_double(rev, 7, stored(hour(seen)));
            if (!latest)
                sqlite3_bind_double(rev, 8, stored(hour(seen + 15)));
            else if (deleted)
                sqlite3_bind_double(rev, 8, stored(hour(seen + 1)));
            else
                sqlite3_bind_null(rev, 8);
            sqlite3_bind_int(rev, 9, latest ? 1 : 0);
            sqlite3_bind_int(rev, 10, pk % 100 == 0 ? 2 : pk % 40 == 0 ? 1 : 3);
            sqlite3_step(rev);
            sqlite3_reset(rev);
        }
    }
    // A link valid over [from, to) (to < 0: still current).
    void addLink(int child, int parent, int from, int to)
    {
        sqlite3_bind_int64(link, 1, child);
        sqlite3_bind_int64(link, 2, parent);
        sqlite3_bind_int(link, 3, to < 0 ? 1 : 0);
        sqlite3_bind_double(link, 4, stored(hour(from)));
        // Last seen is the hour before `to`, or the final snapshot while current. For example,
        // from 5 to 10 gives first seen 5, last seen 9 and obsoleted 10.
        sqlite3_bind_double(link, 5, stored(hour(to < 0 ? Snapshots - 1 : to - 1)));
        if (to < 0)
            sqlite3_bind_null(link, 6);
        else
            sqlite3_bind_double(link, 6, stored(hour(to)));
        sqlite3_step(link);
        sqlite3_reset(link);
    }
    // The item's link to its parent for as long as the item lives.
    void addLifelongLink(int child, int parent) { addLink(child, parent, firstSeen(child), isDeleted(child) ? endOfLinks(child) : -1); }

    // Declared first, so the connection exists before the constructor body begins the transaction
    // and outlives the destructor body's commit.
    RawDb raw;
    QByteArray username;
    sqlite3_stmt *doc = nullptr;
    sqlite3_stmt *rev = nullptr;
    sqlite3_stmt *link = nullptr;
};

} // namespace

void fillDriveStore(const QString &path, const QString &username)
{
    static const char *const types[][2] = {{"document", "Google Docs"}, {"spreadsheet", "Google Sheets"}, {"presentation", "Google Slides"},
                                           {"file", "File"}, {"drawing", "Google Drawing"}};
    ItemWriter writer(path, username, "docs");
    std::mt19937 random(13);
    // Folders take pks 1 to DriveFolders and get no parent links, so they are top level.
    for (int k = 1; k <= DriveFolders; ++k)
        writer.add(k, "folder-" + QByteArray::number(k), "folder", "Folder", "Folder " + QByteArray::number(k), "Person " + QByteArray::number(k % 97),
                   true);
    for (int pk = DriveFolders + 1; pk <= DriveItems; ++pk) {
        // Indexed by pk % 5: pk=5003 gives "file".
        const char *const *type = types[pk % 5];
        const QByteArray title = QByteArray(TitleWords[random() % 10]) + " " + TitleWords[random() % 10] + " " + QByteArray::number(pk);
        writer.add(pk, "file-" + QByteArray::number(pk), type[0], type[1], title, "Person " + QByteArray::number(pk % 97), false);
        // pk 5001 goes to folder 2 and pk 10000 to folder 1; 45,000 files over 5,000 folders gives
        // nine per folder.
        const int folder = 1 + pk % DriveFolders;
        // For example, pk=5005 is first seen at 10. It sits in folder 6 over [10, 15), then in
        // folder 8 from 15 on.
        if (pk % 10 == 5 && !ItemWriter::isDeleted(pk)) {
            const int moved = ItemWriter::firstSeen(pk) + 5;
            writer.addLink(pk, folder, ItemWriter::firstSeen(pk), moved);
            writer.addLink(pk, 1 + (folder + 1) % DriveFolders, moved, -1);
        } else {
            writer.addLifelongLink(pk, folder);
        }
    }
}

void fillContactsStore(const QString &path, const QString &username)
{
    ItemWriter writer(path, username, "contacts");
    // Groups take the pks after the contacts: the system group is Contacts + 1 and group g is
    // Contacts + 1 + g.
    const int systemGroup = Contacts + 1;
    // The docId embeds the username with each '@' written as %40.
    writer.add(systemGroup, "http://www.google.com/m8/feeds/groups/" + username.toUtf8().replace("@", "%40") + "/base/6", "group", "Group",
               "System Group: My Contacts", "", true);
    for (int g = 1; g <= ContactGroups; ++g)
        writer.add(systemGroup + g, "http://www.google.com/m8/feeds/groups/bench/base/group" + QByteArray::number(g), "group", "Group",
                   "Group " + QByteArray::number(g), "", true);
    std::mt19937 random(17);
    static const char *const names[] = {"Ana", "Bj\xc3\xb6rn", "Chlo\xc3\xa9", "David", "Emma", "Fran\xc3\xa7ois", "Grace", "Hiro", "Ines", "Jonas"};
    for (int pk = 1; pk <= Contacts; ++pk) {
        const QByteArray title = QByteArray(names[random() % 10]) + " " + TitleWords[random() % 10] + " " + QByteArray::number(pk);
        writer.add(pk, "contact-" + QByteArray::number(pk), "contact", "Contact", title, "person" + QByteArray::number(pk) + "@example.com", false);
        writer.addLifelongLink(pk, systemGroup);
        // Contacts fill groups in runs of 20. For example, pk=45 gives 45/20 = 2, so its group is
        // systemGroup + 3; the cycle repeats every 400 contacts.
        writer.addLifelongLink(pk, systemGroup + 1 + pk / 20 % ContactGroups);
    }
}

void addBackupIterations(const TDWEngineContext &engine, const QString &username)
{
    auto moc = engine.masterStore().newMoc();
    // Iteration k starts at hour k, matching the snapshot indexes the fill functions use.
    for (int k = 0; k < Snapshots; ++k) {
        const auto iteration = TDWBackupIteration::newWithMoc(*moc);
        iteration->setIterationStartTime(hour(k));
        iteration->setIterationEndTime(hour(k).addSecs(1800));
    }
    // A missing account, or a service without a setting, is skipped silently.
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
    for (const QString &service : Services)
        if (const auto setting = account ? account->settingForService(service) : nullptr)
            setting->setFirstIterationStartTime(hour(0));
    TDWError error;
    // Iterations and settings go out in one save; a failure is printed, not returned.
    if (!moc->save(&error))
        std::fprintf(stderr, "browser: the iterations were not saved: %s\n", qPrintable(error.description()));
}

} // namespace bench
