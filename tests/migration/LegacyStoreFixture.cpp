/*
 * Builds and inspects legacy stores for the migration tests. writeLegacyFixture runs a Python
 * script that writes a store of a given version under an app support folder. convertedStoreDump
 * and entityCounts then read the stores back as plain text, through the sqlite3 shell and
 * dotest::sqlite, so a test can compare them with expected text. The dump covers the main store's
 * iterations, accounts and service settings, then each auxiliary store named by a setting, then
 * the files under the backup folders.
 */
#include "LegacyStoreFixture.h"

#include "DataObjectsTestSupport.h"
#include "MetadataStoreChecks.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

namespace migrationtest {

// True only when python3 finishes within 60 seconds, exits normally and returns 0. A process that
// never started also fails the wait. An empty address, extraItems of zero or less, and a false
// unplaceableItem leave their flags out.
bool writeLegacyFixture(int version, const QString &appSupportFolder, const QString &address, int extraItems, bool unplaceableItem)
{
    QProcess script;
    // The script's stderr goes to the test's own stderr, so its errors show in the test log.
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{tdwtest::sourcePath(QStringLiteral("tests/migration/legacy_store_fixture.py")), QString::number(version), appSupportFolder};
    if (!address.isEmpty())
        arguments << QStringLiteral("--address") << address;
    if (extraItems > 0)
        arguments << QStringLiteral("--extra-items") << QString::number(extraItems);
    if (unplaceableItem)
        arguments << QStringLiteral("--unplaceable-item");
    script.start(QStringLiteral("python3"), arguments);
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

namespace {


// Looks up the storeFilename of one account and service in the main store and resolves it in
// "Auxiliary Stores" beside the data file. Gives an empty string when there is no name.
QString storeOf(const QString &dataPath, const QString &username, const QString &service)
{
    const QString name = dotest::sqlite(dataPath, QStringLiteral("SELECT s.storeFilename FROM AccountServiceSetting s JOIN Account a ON a.pk = s.account "
                                                                 "WHERE a.username = '%1' AND s.service = '%2'")
                                                      .arg(username, service));
    return name.isEmpty() ? QString() : QDir(QFileInfo(dataPath).dir().filePath(QStringLiteral("Auxiliary Stores"))).filePath(name);
}

// Rows as the shell prints them, absent values as NULL; dates are the seconds the store keeps.
QString query(const QString &path, const QString &sql)
{
    // Uses the sqlite3 shell so that absent values print as NULL and columns are joined by " | ".
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".nullvalue NULL"), QStringLiteral("-cmd"),
                                            QStringLiteral(".separator \" | \""), path, sql});
    shell.waitForFinished(30000);
    // Stderr is appended so that SQL errors land in the dump and show up in a diff. Carriage
    // returns are written as \r. The wait's result is ignored, so a timeout yields whatever output
    // was read.
    return (QString::fromUtf8(shell.readAllStandardOutput()) + QString::fromUtf8(shell.readAllStandardError())).trimmed().replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

} // namespace

// The fixed section order and every ORDER BY keep the text the same from run to run, so it can be
// compared as a whole.
QString convertedStoreDump(const QString &dataPath)
{
    QStringList out;
    out << QStringLiteral("# BackupIteration")
        << query(dataPath, QStringLiteral("SELECT iterationStartTime, iterationEndTime, outdated FROM BackupIteration ORDER BY iterationStartTime;"));
    out << QStringLiteral("# Account")
        << query(dataPath, QStringLiteral("SELECT username, lastStatus, dirPath, autoAddNewLabels, backupUnlabeled, extensiblePropertiesData, "
                                          "insertDate FROM Account ORDER BY username;"));
    out << QStringLiteral("# AccountServiceSetting")
        << query(dataPath, QStringLiteral("SELECT a.username, s.service, s.enabled, (SELECT iterationStartTime FROM BackupIteration i WHERE i.pk = "
                                          "s.lastListIteration), s.firstIterationStartTime, s.storeFilename IS NOT NULL, s.insertDate FROM "
                                          "AccountServiceSetting s LEFT JOIN Account a ON a.pk = s.account ORDER BY a.username, s.service;"));
    // Gives one "username service" line per setting that has a store file.
    const QStringList pairs =
        dotest::sqlite(dataPath, QStringLiteral("SELECT a.username || ' ' || s.service FROM AccountServiceSetting s JOIN Account a ON a.pk = s.account "
                                                "WHERE s.storeFilename IS NOT NULL ORDER BY a.username, s.service"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        // parts[0] and parts[1] are taken as username and service, which holds only when neither
        // contains a space.
        const QStringList parts = pair.split(QLatin1Char(' '));
        const QString store = storeOf(dataPath, parts[0], parts[1]);
        out << QStringLiteral("## store %1").arg(pair);
        out << QStringLiteral("# Doc")
            << query(store, QStringLiteral("SELECT docId, accountUsername, service, docType, docTypeLabel, dirPath, includeInStatus, deleted, "
                                           "messageHash, allMailUid, allMailSeq, allMailSeqGroup, deletedDate, isUnlabeledMessage FROM Doc ORDER BY docId;"));
        out << QStringLiteral("# DocRev")
            << query(store, QStringLiteral("SELECT d.docId, r.title, r.sortTitle, r.isUnread, r.latest, r.firstSeenDate, r.lastSeenDate, "
                                           "r.obsoletedDate, r.exportStatus, r.dirPath, r.filePath, r.etag, r.starred, r.ownerName, r.shared, "
                                           "r.liked, r.insertDate FROM DocRev r LEFT JOIN Doc d ON d.pk = r.doc ORDER BY d.docId, r.firstSeenDate;"));
        out << QStringLiteral("# DocParent")
            << query(store, QStringLiteral("SELECT d.docId, p.docId, l.assocCurrent, l.firstSeenDate, l.lastSeenDate, l.obsoletedDate FROM DocParent l "
                                           "LEFT JOIN Doc d ON d.pk = l.doc LEFT JOIN Doc p ON p.pk = l.parentDoc ORDER BY d.docId;"));
        out << QStringLiteral("# MailFolder")
            << query(store, QStringLiteral("SELECT folderPath, accountUsername, folderType, encodedFolderPath, messageTag, numMessages, backup, "
                                           "current, firstSeenDate, lastSeenDate, obsoletedDate FROM MailFolder ORDER BY folderPath;"));
        out << QStringLiteral("# MailItem")
            << query(store, QStringLiteral("SELECT f.folderPath, i.messageHash, d.docId, i.current, i.firstSeenDate, i.obsoletedDate FROM MailItem i "
                                           "LEFT JOIN MailFolder f ON f.pk = i.mailFolder LEFT JOIN Doc d ON d.pk = i.messageDoc "
                                           "ORDER BY f.folderPath, i.messageHash;"));
        out << QStringLiteral("# BackupSettingHistory")
            << query(store, QStringLiteral("SELECT service, settingName, current, backupEnabled, firstSeenDate IS NOT NULL, obsoletedDate FROM "
                                           "BackupSettingHistory ORDER BY settingName;"));
    }
    out << QStringLiteral("# backup folder");
    // The backup folder, and the item folders older releases kept beside it.
    const QDir folder = QFileInfo(dataPath).dir();
    QStringList entries;
    // Lists only these four top folders, where present, with paths relative to the data file's
    // folder.
    for (const QString &top : {QStringLiteral("backups"), QStringLiteral("docs"), QStringLiteral("calendars"), QStringLiteral("contacts")}) {
        if (!folder.exists(top))
            continue;
        entries.append(top + QLatin1Char('/'));
        for (QDirIterator it(folder.filePath(top), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QString entry = folder.relativeFilePath(path);
            // Newlines in file names are escaped so each entry stays on one line.
            entry.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
            // Folders end in a slash. Files get their size, and ", locked" when the owner cannot
            // write them.
            if (QFileInfo(path).isDir())
                entry += QLatin1Char('/');
            else
                entry += QStringLiteral(" (%1 bytes%2)")
                             .arg(QFileInfo(path).size())
                             .arg(QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner) ? QString() : QStringLiteral(", locked"));
            entries.append(entry);
        }
    }
    // Sorted because QDirIterator gives no fixed order.
    entries.sort();
    out << entries;
    // Ends with a newline, so the dump compares equal to text that ends in one.
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Sums the rows per table name over all metadata store files, leaving out sqlite's own tables and
// tdw_metadata. A table found in several stores adds up, and QMap prints the names in sorted
// order.
QString entityCounts(const QString &dataPath)
{
    QMap<QString, qint64> counts;
    for (const QString &store : metadataStoreFiles(dataPath)) {
        const QStringList tables =
            dotest::sqlite(store, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name != 'tdw_metadata'"))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &table : tables)
            counts[table] += dotest::sqlite(store, QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toLongLong();
    }
    QStringList lines;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        lines.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value()));
    return lines.join(QLatin1Char('\n'));
}

} // namespace migrationtest
