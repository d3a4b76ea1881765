#pragma once

// What several benchmarks share: a data folder laid out as the application
// lays it out, raw SQLite access with the stores' settings, and the generated
// account (mail, Drive, contacts, backups) the browser's benchmarks run over.
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

#include <sqlite3.h>

namespace bench {

// Every service an account of the benchmarks backs up.
extern const QStringList Services;

// Hour n after 2024-01-01 00:00 UTC: the dates of the generated stores.
QDateTime hour(int n);
// A date as the stores keep it.
double stored(const QDateTime &date);

// A raw connection with the settings our stores use.
struct RawDb
{
    explicit RawDb(const QString &path);
    ~RawDb();
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;
    void exec(const char *sql);
    sqlite3_stmt *prepare(const char *sql);
    // Ends a fixture's transaction: commits, empties the log into the file and
    // gathers the statistics the planner reads.
    void commitFill();
    sqlite3 *db = nullptr;
};

void bindText(sqlite3_stmt *statement, int index, const QByteArray &text);

// A data folder with the master store open, its store manager and the accounts.
struct Stack
{
    explicit Stack(const QString &folder, const QStringList &accounts = {QStringLiteral("bench@example.com")});
    ~Stack();
    void open();
    // First: the accounts are added through it.
    std::unique_ptr<TDWEngineContext> engine;
    std::shared_ptr<TDWPersistentStoreCoordinator> coordinator;
    std::shared_ptr<TDWStoreMgr> storeMgr;
};

// The words of the generated stores' titles (one accented), two a title.
extern const char *const TitleWords[10];

// The browser's stores span 30 snapshots, one backup an hour from hour 0 to
// hour 29; a revision is first seen at one of them. S, the snapshot the
// benchmarks look at the past from, is hour 20.
constexpr int Snapshots = 30;
const QDateTime &midSnapshot();

// The browser's mail store, written straight into the store file: 200,000
// messages (1.3 revisions each, 5% deleted) under 1,000 labels (folder 1 is the
// Inbox with 5,000 messages, labels 2-500 hold 50; labels 2-50 are "Work/…"),
// over 30 snapshots. Labels 501-1,000 ("Archive/…") come with later backups and
// hold 10 messages each that also carry one of the first 500, so the other
// lists are as they would be without them. Message i is Doc i.
constexpr int MailMessages = 200000;
constexpr int MailLabels = 500;
constexpr int ArchiveLabels = 500;
void fillMailStore(const QString &path, const QString &username);

// 50,000 Drive items: 5,000 top-level folders (Doc 1-5,000), and 45,000 files,
// nine in each folder; one file in ten moves to another folder five backups
// after it was first seen.
constexpr int DriveFolders = 5000;
constexpr int DriveItems = 50000;
void fillDriveStore(const QString &path, const QString &username);

// 10,000 contacts (Doc 1-10,000), each in the system group "My Contacts" and in
// one of 20 groups of the user's.
constexpr int Contacts = 10000;
constexpr int ContactGroups = 20;
void fillContactsStore(const QString &path, const QString &username);

// The 30 backups as the master store's iterations (each ended half an hour
// after its start), and the first backup of each of the account's services:
// what the snapshot chooser and the tree read.
void addBackupIterations(const TDWEngineContext &engine, const QString &username);

} // namespace bench
