// The sandbox that every test program's main() makes: removed however the
// program ends, also when it is killed (a time-out, a stopped run) or crashes
// and so never returns from main().
#include "KillRunner.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace {

const char *const ChildVariable = "TDW_SANDBOX_TEST_CHILD";

// The child's side: tells where its sandbox is, then waits to be killed.
TEST(TestMainSandbox, ChildWaitsToBeKilled)
{
    if (qEnvironmentVariableIsEmpty(ChildVariable))
        GTEST_SKIP() << "run as a child of AKilledProgramsSandboxIsRemoved";
    std::printf("SANDBOX %s\n", qPrintable(tdwtest::sandboxRoot()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

TEST(TestMainSandbox, AKilledProgramsSandboxIsRemoved)
{
    tdwtest::RunningChild child = tdwtest::KillRunner::thisProgram(QStringLiteral("TestMainSandbox.ChildWaitsToBeKilled"))
                                      .set(QString::fromLatin1(ChildVariable), QStringLiteral("1"))
                                      .start(0);
    QString sandbox;
    QByteArray line;
    while (sandbox.isEmpty() && child.nextLine(&line))
        if (line.startsWith("SANDBOX "))
            sandbox = QString::fromLocal8Bit(line.mid(8));
    ASSERT_FALSE(sandbox.isEmpty()) << "the child did not start its test";
    EXPECT_TRUE(QFileInfo(sandbox).isDir());
    EXPECT_TRUE(child.kill().killed);
    EXPECT_TRUE(tdwtest::waitUntil([&] { return !QFileInfo::exists(sandbox); })) << qPrintable(sandbox);
}

} // namespace
