/*
 * Checks, case by case, that TDWStatusLabels gives each combination of item facts its label and
 * sort key. Each case carries a name that is printed on failure.
 */
#include "browser/TDWStatusLabels.h"

#include <gtest/gtest.h>

namespace {

using Facts = TDWStatusLabels::Facts;

struct Case
{
    const char *what;
    Facts facts;
    const char *label;
    qint64 sortOrder;
};

// By default a fact set is not downloading and still current, so each case states only what
// differs.
Facts status(qint64 exportStatus, bool downloading = false, bool current = true)
{
    Facts facts;
    facts.exportStatus = exportStatus;
    facts.downloading = downloading;
    facts.current = current;
    return facts;
}

TEST(TDWStatusLabelsTest, EveryStatusHasALabelAndASortKey)
{
    // Export status 2 alone means "Failed", but with grouping set the label is "--" and the sort
    // key is 5.
    Facts grouping = status(2);
    grouping.grouping = true;
    // A default-constructed Facts with revision and current both off: the label is "Deleted" and
    // the sort key is 2.
    Facts none;
    none.revision = false;
    none.current = false;
    // For example, status 2 while downloading reads "Downloading…" with key 4, but status 3 while
    // downloading stays "Backup Complete" with key 6.
    const Case cases[] = {
        {"folder", grouping, "--", 5},
        {"no revision", none, "Deleted", 2},
        {"nothing to download", status(0), "--", 5},
        {"pending", status(1), "Pending", 3},
        {"failed", status(2), "Failed, will retry", 0},
        {"backed up", status(3), "Backup Complete", 6},
        {"missing", status(4), "Missing", -1},
        {"excluded", status(5), "Will not back up", 1},
        {"deleted", status(6), "Deleted", 2},
        {"a value never stored", status(7), "--", 5},
        {"a negative value", status(-1), "--", 5},
        // Running downloads.
        {"backed up while downloading", status(3, true), "Backup Complete", 6},
        {"failed, retry running", status(2, true), "Downloading\u2026", 4},
        {"nothing to download, running", status(0, true), "Downloading\u2026", 4},
        {"out of range, running", status(9, true), "Downloading\u2026", 4},
        // Revisions no longer current.
        {"pending of a deleted item", status(1, false, false), "Not Backed Up", 2},
        {"missing, not current", status(4, false, false), "Missing", 2},
        {"deleted, not current", status(6, false, false), "Deleted", 2},
        {"nothing to download, not current", status(0, false, false), "Not Backed Up", 2},
        {"out of range, not current", status(8, false, false), "Not Backed Up", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TDWStatusLabels::label(c.facts), QString::fromUtf8(c.label)) << c.what;
        EXPECT_EQ(TDWStatusLabels::sortOrder(c.facts), c.sortOrder) << c.what;
    }
}

} // namespace
