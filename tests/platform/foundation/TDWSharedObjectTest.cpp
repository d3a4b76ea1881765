/*
 * Tests TDWSharedObject's two entry points. load<T> opens a shared library, hands a callback the
 * handle so it can bind named symbols into a table's function pointers, and returns the table, or
 * null with an error built by the caller's factory. once<T> runs a loader a single time for the
 * process and gives its result and error to every caller, including later ones. The tests check
 * that refusals carry the factory's domain and code and name each missing symbol in bind order.
 */
#include "platform/foundation/TDWSharedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// zlib stands for any library: it is on every machine that runs the tests.
struct ZlibTable
{
    const char *(*version)() = nullptr;
    int (*deflate)() = nullptr;
    int (*inflate)() = nullptr;
};

// Factory passed to load, so every refusal carries domain "TDWTest" and code 7, which the first
// test checks; the detail becomes the description.
TDWError failure(const QString &detail)
{
    return TDWError::withDescription(QStringLiteral("TDWTest"), 7, detail);
}

std::unique_ptr<ZlibTable> loadZlib(const char *fileName, const char *deflateName, const char *inflateName, TDWError *error)
{
    // The temporary TDWSharedObject is the handle the bind callback receives. "zlib" is the name
    // that begins the message when the library cannot be opened, as the last refused row shows.
    return TDWSharedObject().load<ZlibTable>(fileName, "zlib", failure, [&](TDWSharedObject &handle, ZlibTable &table) {
        handle.bind("zlibVersion", table.version);
        handle.bind(deflateName, table.deflate);
        handle.bind(inflateName, table.inflate);
    }, error);
}

// Counts runs of the loader body; the once test expects 1 after nine calls.
std::atomic<int> failingLoads = 0;

const ZlibTable *failingOnce(TDWError *error)
{
    // The loader always fails, so the test shows once keeping a failure rather than retrying it.
    return TDWSharedObject::once<ZlibTable>([](TDWError *loadError) -> const ZlibTable * {
        ++failingLoads;
        *loadError = failure(QStringLiteral("refused"));
        return nullptr;
    }, error);
}

} // namespace

TEST(TDWSharedObjectTest, LoadsATableOrSaysWhyNotInTheLoadersDomain)
{
    TDWError error;
    const std::unique_ptr<ZlibTable> table = loadZlib("libz.so.1", "deflate", "inflate", &error);
    ASSERT_NE(table, nullptr) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(error.isNull());
    // version is actually called, so it must have been bound; deflate and inflate are only checked
    // for non-null.
    EXPECT_TRUE(QString::fromLatin1(table->version()).startsWith(QLatin1String("1.")));
    EXPECT_NE(table->deflate, nullptr);
    EXPECT_NE(table->inflate, nullptr);

    const struct {
        const char *fileName;
        const char *deflateName;
        const char *inflateName;
        const char *reason;
    } refused[] = {
        // Every missing entry point is named, in the order bound, and only those.
        {"libz.so.1", "tdw_no_such_deflate", "tdw_no_such_inflate", "libz.so.1 lacks tdw_no_such_deflate, tdw_no_such_inflate"},
        {"libz.so.1", "deflate", "tdw_no_such_inflate", "libz.so.1 lacks tdw_no_such_inflate"},
        // The dynamic linker's words follow the library's name.
        {"libtdw-no-such-library.so.0", "deflate", "inflate", "zlib could not be loaded: libtdw-no-such-library.so.0: "},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.reason);
        TDWError refusal;
        EXPECT_EQ(loadZlib(c.fileName, c.deflateName, c.inflateName, &refusal), nullptr);
        EXPECT_EQ(refusal.domain(), QStringLiteral("TDWTest"));
        EXPECT_EQ(refusal.code(), 7);
        EXPECT_TRUE(refusal.localizedDescription().startsWith(QLatin1String(c.reason))) << qPrintable(refusal.localizedDescription());
    }
}

TEST(TDWSharedObjectTest, OnceLoadsForTheProcessAndRepeatsItsFailureToEveryCaller)
{
    constexpr int Threads = 8;
    // The latch releases all eight threads together so they race into once.
    std::latch start(Threads);
    std::vector<TDWError> errors(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            EXPECT_EQ(failingOnce(&errors[i]), nullptr);
        });
    for (std::thread &thread : threads)
        thread.join();
    TDWError later;
    // A ninth call after every thread has joined must get the same error without rerunning the
    // loader.
    EXPECT_EQ(failingOnce(&later), nullptr);
    EXPECT_EQ(failingLoads, 1);
    for (const TDWError &error : errors)
        EXPECT_EQ(error, later);
    EXPECT_EQ(later.localizedDescription(), QStringLiteral("refused"));
}
