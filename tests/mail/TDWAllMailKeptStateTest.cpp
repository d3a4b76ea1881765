// What the last pass over All Mail kept, as the next pass reads it: the
// shortcut is allowed only while the live items are numbered 1 to their count.
#include "MailStoreFixture.h"

#include "mail/TDWAllMailKeptState.h"

#include <optional>

namespace {

class TDWAllMailKeptStateTest : public MailStoreFixture
{
protected:
    // These three values go both into the kept state and into the server info built in the test,
    // so that only the numbering can make a case fail.
    static constexpr quint32 UidValidity = 7;
    static constexpr quint32 UidNext = 100;
    static constexpr quint64 ModSeq = 500;

    // All Mail with the state a pass kept on day 2, and live items numbered as given
    // (std::nullopt: an item without a number), each with its All Mail key.
    void keepState(const QList<std::optional<qint64>> &numbers)
    {
        auto allMail = addFolder(QStringLiteral("[Gmail]/All Mail"), QStringLiteral("[Gmail]/All Mail"), TDWMailFolder::AllMailFolderType, true);
        allMail->setUidValidity(UidValidity);
        allMail->setUidNext(UidNext);
        allMail->setHighestModSeq(ModSeq);
        allMail->setModSeqKeptDate(day(2));
        allMail->setFullPassDate(day(2));
        for (qsizetype k = 0; k < numbers.size(); ++k) {
            const TDWDoc::Ptr message = addMessageIn(QStringLiteral("m%1").arg(k), {allMail});
            if (numbers[k]) {
                message->setAllMailSeq(*numbers[k]);
                // The key is "<validity>-<number + 10>", so item 3 gets "7-13", which is the last
                // stored key the test expects for three items.
                message->setAllMailUid(QStringLiteral("%1-%2").arg(UidValidity).arg(*numbers[k] + 10));
            }
        }
    }

    // A deleted item keeps its last number.
    void addDeleted(qint64 number)
    {
        const TDWDoc::Ptr message = addMessageIn(QStringLiteral("deleted-%1").arg(number), {});
        message->setAllMailSeq(number);
        // Adding 1000 keeps deleted keys apart from live ones: deleted number 4 gets "7-1004", so
        // counting it would change both the stored count and the last key.
        message->setAllMailUid(QStringLiteral("%1-%2").arg(UidValidity).arg(number + 1000));
        message->setDeleted(true);
    }

    std::optional<TDWAllMailKeptState> read()
    {
        // Read on day 3, a day after the pass that kept the state.
        const TDWAllMailSyncContext context{*m_engine, Alice, {}, day(3), m_mailStore};
        return TDWAllMailKeptState::read(context);
    }
};

// Compared verbatim with reasonForFullPass, so the text must match exactly.
const QString NotNumbered = QStringLiteral("the stored messages are not numbered 1 to their count");

struct Numbering
{
    const char *name;
    QList<std::optional<qint64>> numbers;
    QList<qint64> deleted;
    QString reason;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const Numbering &numbering, std::ostream *os)
{
    *os << numbering.name;
}

class TDWAllMailKeptNumberingTest : public TDWAllMailKeptStateTest, public testing::WithParamInterface<Numbering>
{
};

TEST_P(TDWAllMailKeptNumberingTest, OnlyLiveItemsNumberedOneToTheirCountAllowTheChangesAlone)
{
    const Numbering &numbering = GetParam();
    keepState(numbering.numbers);
    for (const qint64 number : numbering.deleted)
        addDeleted(number);
    // Saved before reading, so the items are in the store that read() looks at.
    save();
    const std::optional<TDWAllMailKeptState> state = read();
    ASSERT_TRUE(state);
    TDWImapFolderInfo info;
    info.uidValidity = UidValidity;
    info.uidNext = UidNext;
    info.highestModSeq = ModSeq;
    // The server's count is the number of live items. In "AGap" ({1, 2, 4}) the count is 3, so the
    // highest number does not match it.
    info.messageCount = numbering.numbers.size();
    EXPECT_EQ(state->reasonForFullPass(info), numbering.reason);
    // An empty reason means the shortcut is allowed; only then are the count and the last key
    // checked.
    if (numbering.reason.isEmpty()) {
        EXPECT_EQ(state->storedCount(), numbering.numbers.size());
        EXPECT_EQ(state->lastStoredKey(), QStringLiteral("%1-%2").arg(UidValidity).arg(numbering.numbers.size() + 10));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TDWAllMailKeptNumberingTest,
                         testing::Values(Numbering{"OneToTheirCount", {3, 1, 2}, {}, QString()},
                                         Numbering{"DeletedItemsNumbersLeftOut", {1, 2, 3}, {2, 4}, QString()},
                                         Numbering{"ANumberTwice", {1, 2, 2}, {}, NotNumbered},
                                         Numbering{"AGap", {1, 2, 4}, {}, NotNumbered},
                                         Numbering{"AGapAndATwinThatMakeUpTheCount", {1, 1, 3}, {}, NotNumbered},
                                         Numbering{"NotFromOne", {2, 3, 4}, {}, NotNumbered},
                                         Numbering{"AnItemWithoutANumber", {1, 2, std::nullopt}, {}, NotNumbered},
                                         Numbering{"NoItems", {}, {}, NotNumbered}),
                         [](const testing::TestParamInfo<Numbering> &info) { return std::string(info.param.name); });

} // namespace
