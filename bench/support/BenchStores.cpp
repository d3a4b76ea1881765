#include "BenchStores.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWSqlValueCodec.h"

#include <QFile>

#include <cstdio>
#include <random>

namespace bench {

const QStringList Services{QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"),
                           QStringLiteral("reader"), QStringLiteral("picasaweb")};

QDateTime hour(int n)
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(3600LL * n);
}

double stored(const QDateTime &date)
{
    return TDWSqlValueCodec::secondsSinceReferenceDate(date);
}

RawDb::RawDb(const QString &path)
{
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA mmap_size=268435456;");
}

RawDb::~RawDb()
{
    sqlite3_close_v2(db);
}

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
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "prepare failed: %s: %s\n", sql, sqlite3_errmsg(db));
    return statement;
}

void RawDb::commitFill()
{
    exec("COMMIT");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    exec("ANALYZE");
}

void bindText(sqlite3_stmt *statement, int index, const QByteArray &text)
{
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

Stack::Stack(const QString &folder, const QStringList &accounts)
{
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(folder);
    open();
    auto moc = TDWMasterStore::shared().newMoc();
    for (const QString &account : accounts)
        TDWAccount::addAccountWithUsername(account, {}, 1, Services, false, *moc);
}

void Stack::open()
{
    coordinator = TDWMasterStore::shared().persistentStoreCoordinatorMigrating(false);
    TDWMasterStore::shared().setPersistentStoreCoordinator(coordinator);
    storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, TDWMasterStore::shared().masterStore());
    TDWMasterStore::shared().setStoreMgr(storeMgr);
}

Stack::~Stack()
{
    TDWMasterStore::shared().setStoreMgr(nullptr);
    TDWMasterStore::shared().setPersistentStoreCoordinator(nullptr);
}

void fillMailStore(const QString &path, const QString &username)
{
    RawDb raw(path);
    raw.exec("BEGIN");
    sqlite3_stmt *folder = raw.prepare("INSERT INTO MailFolder (pk, accountUsername, folderPath, folderPath__ci, folderType, backup, current, firstSeenDate) "
                                       "VALUES (?, ?, ?, ?, ?, 1, 1, ?)");
    for (int k = 1; k <= MailLabels; ++k) {
        const QByteArray name = k == 1 ? QByteArray("INBOX") : k <= 50 ? "Work/Label " + QByteArray::number(k) : "Label " + QByteArray::number(k);
        sqlite3_bind_int64(folder, 1, k);
        bindText(folder, 2, username.toUtf8());
        bindText(folder, 3, name);
        bindText(folder, 4, name.toLower());
        sqlite3_bind_int(folder, 5, k == 1 ? 2 : 1);
        sqlite3_bind_double(folder, 6, stored(hour(0)));
        sqlite3_step(folder);
        sqlite3_reset(folder);
    }
    sqlite3_finalize(folder);
    sqlite3_stmt *doc = raw.prepare("INSERT INTO Doc (pk, service, accountUsername, docId, docType, includeInStatus, deleted) "
                                    "VALUES (?, 'mail', ?, ?, 'message', 1, ?)");
    sqlite3_stmt *rev = raw.prepare("INSERT INTO DocRev (doc, title, title__ci, sortTitle, who, lastModifiedDate, firstSeenDate, lastSeenDate, obsoletedDate, "
                                    "latest, exportStatus, isUnread) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *link = raw.prepare("INSERT INTO MailItem (messageDoc, mailFolder, current, firstSeenDate) VALUES (?, ?, 1, ?)");
    static const char *words[] = {"budget", "caf\xc3\xa9", "meeting", "schedule", "holiday", "invoice", "garden", "report", "travel", "review"};
    std::mt19937 random(11);
    for (int i = 1; i <= MailMessages; ++i) {
        const bool deleted = i % 20 == 0;
        sqlite3_bind_int64(doc, 1, i);
        bindText(doc, 2, username.toUtf8());
        bindText(doc, 3, "msg-" + QByteArray::number(i));
        sqlite3_bind_int(doc, 4, deleted ? 1 : 0);
        sqlite3_step(doc);
        sqlite3_reset(doc);
        const QByteArray title = QByteArray(words[random() % 10]) + " " + words[random() % 10] + " " + QByteArray::number(i);
        const int first = i % 15;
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

} // namespace bench
