#pragma once

// What several benchmarks share: a data folder laid out as the application
// lays it out, raw SQLite access with the stores' settings, and the generated
// mail store the browser's benchmarks run over.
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
    std::shared_ptr<TDWPersistentStoreCoordinator> coordinator;
    std::shared_ptr<TDWStoreMgr> storeMgr;
};

// The browser's mail store, written straight into the store file: 200,000
// messages (1.3 revisions each, 5% deleted) under 500 labels (folder 1 is the
// Inbox with 5,000 messages, the others hold 50; labels 2-50 are "Work/…"),
// over 30 snapshots. Message i is Doc i.
constexpr int MailMessages = 200000;
constexpr int MailLabels = 500;
void fillMailStore(const QString &path, const QString &username);

} // namespace bench
