// The kill tests' runner: a child the kill point stops counts as killed, one
// that crashes any other way fails the test instead of passing for a kill.
#include "KillRunner.h"
#include "TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

tdwtest::KillRunner shell(const char *script)
{
    return tdwtest::KillRunner(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(script)});
}

TEST(KillRunner, AChildStoppedByTheKillPointIsKilled)
{
    const tdwtest::ChildRun child = tdwtest::KillRunner(QStringLiteral(TDW_FOUNDATION_PROBE), {QStringLiteral("create"), tdwtest::freshDir() + QStringLiteral("/f")}).run(1);
    EXPECT_TRUE(child.killed);
    EXPECT_FALSE(child.timedOut);
}

TEST(KillRunner, AChildThatCrashedOtherwiseIsNoKillAndFailsTheTest)
{
    tdwtest::ChildRun child;
    EXPECT_NONFATAL_FAILURE(child = shell("ulimit -c 0; kill -SEGV $$").run(0), "crashed with signal 11");
    EXPECT_FALSE(child.killed);
}

TEST(KillRunner, WhatAChildPrintedIsHandedBack)
{
    const tdwtest::ChildRun child = shell("echo STARTED 1 ALERTS 0; echo WRITES 7; echo oops >&2; exit 3").run(0);
    EXPECT_FALSE(child.killed);
    EXPECT_EQ(child.exitCode, 3);
    EXPECT_EQ(child.writes, 7);
    EXPECT_EQ(child.after("STARTED"), "1 ALERTS 0");
    EXPECT_TRUE(child.after("MOVED").isNull());
    EXPECT_EQ(child.errors, "oops\n");
}

TEST(KillRunner, AStartedChildIsReadLineByLineAndKilledOnRequest)
{
    // Both lines in one write, so that the second is there when the first is read.
    tdwtest::RunningChild child = shell("printf 'ready\\none\\n'; exec sleep 600").start(0);
    QByteArray line;
    ASSERT_TRUE(child.nextLine(&line));
    EXPECT_EQ(line, "ready");
    const tdwtest::ChildRun ended = child.kill();
    EXPECT_TRUE(ended.killed);
    EXPECT_EQ(ended.output, "one\n");
}

} // namespace
