/*
 * Runs two Python checkers over a restored or exported mailbox and merges what they report into
 * one verdict. Each checker is a python3 child process given the mailbox kind and path, the fake
 * server's CA file and IMAP port, the account address and its token, and prints one JSON object on
 * stdout. The mailbox module's object is the result, with the problems of both checkers in it.
 * When Dovecot was not skipped, each mailbox whose UIDs Dovecot and the mailbox module disagree on
 * adds one more problem.
 */
#include "RestoredMailboxReaders.h"

#include "DemoServers.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace demotest {

namespace {

// Each checker has four minutes before its run is failed.
constexpr int CheckerTimeoutMs = 240000;

// A checker that times out or exits non-zero fails the test but still yields what it printed;
// output that does not parse gives an empty object.
QJsonObject runChecker(const DemoServers &servers, const QString &script, const QString &kind, const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {tdwtest::sourcePath(script), kind, path, servers.value(QStringLiteral("TDW_EXTRA_CA")),
                                             servers.value(QStringLiteral("IMAP_PORT")), DemoServers::Address, DemoServers::SampleToken});
    EXPECT_TRUE(python.waitForFinished(CheckerTimeoutMs)) << script.toStdString();
    EXPECT_EQ(python.exitCode(), 0) << script.toStdString() << ": " << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// A non-array gives an empty list and a non-number gives 0; sorting makes the comparison
// independent of order.
QList<int> sortedUids(const QJsonValue &uids)
{
    QList<int> sorted;
    for (const QJsonValue &uid : uids.toArray())
        sorted << uid.toInt();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Written as "[3 7 12]" in the problem lines.
QString uidText(const QList<int> &uids)
{
    QStringList numbers;
    for (const int uid : uids)
        numbers << QString::number(uid);
    return QLatin1Char('[') + numbers.join(QLatin1Char(' ')) + QLatin1Char(']');
}

} // namespace

QJsonObject readRestoredMailbox(const DemoServers &servers, const QString &kind, const QString &path)
{
    QJsonObject verdict = runChecker(servers, QStringLiteral("tests/restore/check_restored_mailbox.py"), kind, path);
    const QJsonObject programs = runChecker(servers, QStringLiteral("tests/restore/check_mailbox_readers.py"), kind, path);
    QJsonArray problems = verdict.value(QStringLiteral("problems")).toArray();
    for (const QJsonValue &problem : programs.value(QStringLiteral("problems")).toArray())
        problems.append(problem);
    const QJsonArray skipped = programs.value(QStringLiteral("skipped")).toArray();
    // Skip reasons are printed in gtest's own style so they show in the test log.
    for (const QJsonValue &reason : skipped)
        std::cout << "[ SKIPPED  ] " << reason.toString().toStdString() << '\n';
    // Dovecot counts as having read the mailbox unless a skip reason starts with "Dovecot".
    const bool dovecotRead = std::none_of(skipped.begin(), skipped.end(),
                                          [](const QJsonValue &reason) { return reason.toString().startsWith(QStringLiteral("Dovecot")); });
    if (dovecotRead) {
        // Dovecot must find the messages Python's mailbox module found, mailbox by mailbox.
        const QJsonObject python = verdict.value(QStringLiteral("mailboxes")).toObject();
        const QJsonObject dovecot = programs.value(QStringLiteral("mailboxes")).toObject();
        // Names from both sides, so a mailbox only one reader saw is compared with an empty list:
        // Python's INBOX [1 2] against no INBOX from Dovecot gives mailbox "INBOX": Dovecot read
        // [], Python's mailbox module [1 2].
        QStringList names = python.keys() + dovecot.keys();
        names.removeDuplicates();
        for (const QString &name : names) {
            const QList<int> byPython = sortedUids(python.value(name)), byDovecot = sortedUids(dovecot.value(name));
            if (byPython != byDovecot)
                problems.append(QStringLiteral("mailbox \"%1\": Dovecot read %2, Python's mailbox module %3").arg(name, uidText(byDovecot), uidText(byPython)));
        }
    }
    // Replaces the mailbox module's own problem list with the merged one.
    verdict.insert(QStringLiteral("problems"), problems);
    return verdict;
}

} // namespace demotest
