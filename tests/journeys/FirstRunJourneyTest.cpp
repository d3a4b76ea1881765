#include "JourneyFixture.h"

#include <QDir>

namespace journey {

using FirstRunJourney = JourneyFixture;

// A new user refuses the sign-in once, then allows it, picks every service and
// label, and gets a first backup of the whole sample account.
TEST_F(FirstRunJourney, DenyThenAllowThenFirstBackup)
{
    journey([&](Driver &d) {
        firstRun(d, {QStringLiteral("deny"), QStringLiteral("allow")});
        EXPECT_TRUE(statusMenu(d).contains(QStringLiteral("Backed up."))) << statusMenu(d).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(d.row(sourceTree(d), QStringLiteral("Inbox")).isValid());
        d.picture(QStringLiteral("browser-after-first-backup"));
    });
    // The sample's Drive files, byte for byte, among the backed-up files.
    const QList<QByteArray> drive = filesUnder(QDir(dataFolder()).filePath(QStringLiteral("backups/Google Drive"))).values();
    for (const QString &title : {QStringLiteral("Lease.pdf"), QStringLiteral("shed.jpg")})
        EXPECT_TRUE(drive.contains(sampleDriveFile(title))) << title.toStdString();
}

} // namespace journey
