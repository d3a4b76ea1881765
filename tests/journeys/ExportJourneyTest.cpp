/*
 * Exports the whole account twice after a second backup with server changes: once as it stands now
 * and once at the first snapshot, each into its own user folder. It then asks for a destination
 * inside the backups and expects the refusal. The exported files are checked on disk after the
 * journey has ended.
 */
#include "JourneyFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace journey {

namespace {

// The exported files by name, wherever the export put them.
QHash<QString, QByteArray> byName(const QHash<QString, QByteArray> &files)
{
    // Keys are paths, and only file names are kept, so two files with the same name in different
    // folders become one entry, the later insert winning.
    QHash<QString, QByteArray> named;
    for (auto it = files.begin(); it != files.end(); ++it)
        named.insert(QFileInfo(it.key()).fileName(), it.value());
    return named;
}

} // namespace

using ExportJourney = JourneyFixture;

// The whole account exported now and as it stood at the first backup, and the
// destinations the export window refuses.
TEST_F(ExportJourney, NowAtTheFirstSnapshotAndRefusedDestinations)
{
    const QString exports = userFolder(QStringLiteral("Exports"));
    journey([&](Driver &d) {
        firstRun(d);
        changeServers();
        backUpNow(d);
        QWidget *main = mainWindow(d);

        // Opens the export window, starts an export to `destination`, and returns a QPointer so
        // that a window closed and deleted reads as null in the waits.
        auto exportTo = [&](const QString &destination) {
            d.clickButton(main, QStringLiteral("Export…"));
            QWidget *window = d.window(QStringLiteral("Export Backups"));
            d.picture(QStringLiteral("export-window"));
            d.clickButton(window, QStringLiteral("Export…"));
            d.answerFileDialog(destination);
            return QPointer<QWidget>(window);
        };
        // The window goes once its export has ended.
        QPointer<QWidget> window = exportTo(QDir(exports).filePath(QStringLiteral("Now")));
        // Up to 300000 ms, five minutes, for the export to finish and its window to go.
        d.waitFor([&] { return !window || !window->isVisible(); }, QStringLiteral("the export to end"), 300000);

        chooseSnapshot(d, false);
        d.picture(QStringLiteral("first-snapshot"));
        window = exportTo(QDir(exports).filePath(QStringLiteral("First")));
        d.waitFor([&] { return !window || !window->isVisible(); }, QStringLiteral("the export at the first snapshot to end"), 300000);
        chooseSnapshot(d, true);

        // A folder among the backups is refused.
        exportTo(QDir(dataFolder()).filePath(QStringLiteral("backups/Google Drive/Exported backups")));
        // The refusal is found by a phrase in its text; after OK the export window stays open and
        // is cancelled.
        QMessageBox *refusal = d.messageBox(QStringLiteral("it holds your backups or lies among them"));
        d.picture(QStringLiteral("refused"));
        d.clickButton(refusal, QStringLiteral("OK"));
        d.clickButton(d.window(QStringLiteral("Export Backups")), QStringLiteral("Cancel"));
    });
    const QHash<QString, QByteArray> now = byName(filesUnder(QDir(exports).filePath(QStringLiteral("Now"))));
    const QHash<QString, QByteArray> first = byName(filesUnder(QDir(exports).filePath(QStringLiteral("First"))));
    // Lease.pdf is unchanged between the backups, so both exports hold the sample bytes.
    EXPECT_EQ(now.value(QStringLiteral("Lease.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));
    EXPECT_EQ(first.value(QStringLiteral("Lease.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));
    // Added after the first backup; trashed after it.
    EXPECT_TRUE(now.contains(QStringLiteral("Notes.txt"))) << QStringList(now.keys()).join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("Notes.txt")));
    EXPECT_EQ(first.value(QStringLiteral("shed.jpg")), sampleDriveFile(QStringLiteral("shed.jpg")));
    EXPECT_FALSE(now.contains(QStringLiteral("shed.jpg")));
    // The refused destination was never created.
    EXPECT_FALSE(QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("backups/Google Drive/Exported backups"))));
}

} // namespace journey
