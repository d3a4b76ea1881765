#include "JourneyFixture.h"

#include <QDir>
#include <QFileInfo>
#include <iostream>
#include <QProcess>

namespace journey {

using FirstRunJourney = JourneyFixture;

// A new user refuses the sign-in once, then allows it, picks every service and
// label, and gets a first backup of the whole sample account.
TEST_F(FirstRunJourney, DenyThenAllowThenFirstBackup)
{
    journey([&](Driver &d) {
        firstRun(d, {QStringLiteral("deny"), QStringLiteral("allow")});
        QAbstractItemView *tree = sourceTree(d);
        EXPECT_TRUE(d.row(tree, QStringLiteral("Inbox")).isValid());
        d.picture(QStringLiteral("browser-after-first-backup"));
        for (const QString &line : statusMenu(d)) std::cerr << line.toStdString() << "\n";
    });
    QProcess::execute("find", {dataFolder(), "-maxdepth", "4"});
}

} // namespace journey
