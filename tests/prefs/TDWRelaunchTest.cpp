// A restart tells whoever asked for it (the demo script) which process took over.
#include "prefs/TDWRelaunch.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(TDWRelaunch, TheNewInstancesIdIsWrittenWhereTheEnvironmentSays)
{
    const QString pidFile = QDir(tdwtest::freshDir(QStringLiteral("relaunch"))).filePath(QStringLiteral("restarted.pid"));
    qputenv(TDWRelaunch::PidFileVariable, QFile::encodeName(pidFile));
    // A program that ends at once, whatever its arguments.
    ASSERT_TRUE(TDWRelaunch::startNewInstance(QStringLiteral("/bin/true")));
    qunsetenv(TDWRelaunch::PidFileVariable);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bool ok = false;
    const qint64 pid = file.readAll().trimmed().toLongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, QCoreApplication::applicationPid());

    // Without the variable nothing is written.
    ASSERT_TRUE(QFile::remove(pidFile));
    ASSERT_TRUE(TDWRelaunch::startNewInstance(QStringLiteral("/bin/true")));
    EXPECT_FALSE(QFile::exists(pidFile));
}
