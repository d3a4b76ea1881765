/*
 * Checks the digest classes against an outside reference and against their own rules. SHA-1 and
 * SHA-256 digests are compared with what the coreutils programs print for empty, short, long,
 * random and single-zero-byte input. The other tests pin the class constants and texts, strict hex
 * parsing, exact-size raw data, ordering, equality and hashing, the raw and archive round trips,
 * and the logged refusal of bad parameters. runTool, LogCapture and the OpenSSL exit check come
 * from the shared test support.
 */
#include "common/MYDataDigest.h"

#include "ExternalTools.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fills size bytes from a generator seeded with seed, so one seed always gives the same data and a
// failing input can be made again; bounded(256) draws each byte from 0 to 255.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    // Qt::Uninitialized skips zero-filling, which is safe here only because the loop below writes
    // every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (char &b : data)
        b = char(random.bounded(256));
    return data;
}

// The hexadecimal digest that a coreutils program prints for the data.
QString coreutilsDigest(const QString &program, const QByteArray &data)
{
    // The tool prints the hex digest, a space and a name; only the first field is kept, and it is
    // upper-cased because hexString is compared in upper case, as the texts test shows with
    // "A9993E36...".
    return QString::fromLatin1(runTool(program, {}, data).split(' ').first()).toUpper();
}

} // namespace

// Digests are made on worker threads that may still be ending as the program
// exits: a digest that starts OpenSSL must not leave it to clean itself up then.
TEST(MYDigest, ADigestLeavesNoCleanUpOfOpenSslAtExit)
{
    tdwtest::expectOpenSslLeftStandingAtExit([] { MYDataDigest::my_SHA256Digest("abc"); });
}

TEST(MYDigest, DigestsAgreeWithCoreutils)
{
    // The inputs are empty data, three bytes, a million copies of one byte, 65537 seeded random
    // bytes and a single zero byte, which must be digested as one byte and not taken as the end of
    // a string.
    const QByteArray inputs[] = {QByteArray(), "abc", QByteArray(1000000, 'a'), randomBytes(65537, 1), QByteArray(1, '\0')};
    for (const QByteArray &data : inputs) {
        // Only the size is streamed on failure, because the data itself can be a megabyte long.
        EXPECT_EQ(MYDataDigest::my_SHA1Digest(data).hexString(), coreutilsDigest(QStringLiteral("sha1sum"), data)) << data.size();
        EXPECT_EQ(MYDataDigest::my_SHA256Digest(data).hexString(), coreutilsDigest(QStringLiteral("sha256sum"), data)) << data.size();
    }
}

TEST(MYDigest, ClassPropertiesAndTexts)
{
    const MYSHA1Digest sha1 = MYSHA1Digest::digestOfData("abc");
    const MYSHA256Digest sha256 = MYSHA256Digest::digestOfData("abc");
    // The algorithm numbers are pinned as they stand; the lengths are 20 bytes for SHA-1 and 32
    // for SHA-256, and asData gives exactly length bytes.
    EXPECT_EQ(sha1.algorithm(), 8u);
    EXPECT_EQ(sha1.length(), 20);
    EXPECT_EQ(sha1.asData().size(), 20);
    EXPECT_EQ(sha256.algorithm(), 0x8000000Eu);
    EXPECT_EQ(sha256.length(), 32);
    // The abbreviated form keeps the first eight hex digits, four bytes, and adds three dots;
    // description wraps that text in the class name and square brackets.
    EXPECT_EQ(sha1.abbreviatedHexString(), QStringLiteral("A9993E36..."));
    EXPECT_EQ(sha1.description(), QStringLiteral("MYSHA1Digest[A9993E36...]"));
    EXPECT_EQ(sha256.description(), QStringLiteral("MYSHA256Digest[BA7816BF...]"));
}

TEST(MYDigest, FromHexStringAcceptsExactlyTwoDigitsPerByte)
{
    const QString sha1Hex = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
    struct Case
    {
        QString hex;
        bool valid;
    };
    // A SHA-1 digest needs exactly 40 hex digits: one short or one extra is refused, while the row
    // that drops one digit at the front and adds one at the end keeps 40 and parses. A space, a
    // sign, an 0x prefix, a letter past f or a non-ASCII letter in the first pair is refused even
    // though the length is right.
    const Case cases[] = {
        {sha1Hex, true},
        {sha1Hex.toUpper(), true},
        {sha1Hex.chopped(1), false},
        {sha1Hex + QLatin1Char('0'), false},
        {QString(), false},
        {QStringLiteral("0g") + sha1Hex.mid(2), false},
        {QStringLiteral("0") + sha1Hex.mid(2) + QStringLiteral("0"), true},
        {QStringLiteral(" 1") + sha1Hex.mid(2), false}, // no space, sign or prefix inside a pair
        {QStringLiteral("+1") + sha1Hex.mid(2), false},
        {QStringLiteral("0x") + sha1Hex.mid(2), false},
        {QString::fromUtf8("\u00e9") + sha1Hex.mid(1), false},
    };
    for (const Case &c : cases) {
        const auto digest = MYSHA1Digest::digestFromHexString(c.hex);
        // ASSERT ends the test at the first misjudged case, so the dereference below only runs for
        // a digest that was rightly accepted.
        ASSERT_EQ(digest.has_value(), c.valid) << c.hex;
        if (digest) {
            // The text read back is always upper case, whatever case the input had.
            EXPECT_EQ(digest->hexString(), c.hex.toUpper());
        }
    }
    const QString sha256Hex = MYSHA256Digest::digestOfData("abc").hexString();
    EXPECT_EQ(MYSHA256Digest::digestFromHexString(sha256Hex.toLower())->hexString(), sha256Hex);
    // Forty digits are the wrong length for a 32-byte digest, so the SHA-256 parser refuses the
    // SHA-1 string.
    EXPECT_FALSE(MYSHA256Digest::digestFromHexString(sha1Hex)); // the size belongs to the class
}

TEST(MYDigest, DigestDataMustHaveTheClassSize)
{
    // Sizes 0, 19 and 21 miss SHA-1's 20 bytes and 32 is the SHA-256 size; each is refused both as
    // raw data and through the archive key.
    for (const qsizetype size : {0, 19, 21, 32}) {
        EXPECT_FALSE(MYSHA1Digest::digestFromDigestData(QByteArray(size, 'x'))) << size;
        EXPECT_FALSE(MYSHA1Digest::initWithCoder({{MYDigest::ArchiveKey, QByteArray(size, 'x')}})) << size;
    }
    EXPECT_FALSE(MYSHA256Digest::digestFromDigestData(QByteArray(20, 'x')));
    // Twenty bytes of the right size are taken as given and come back unchanged from asData.
    const auto taken = MYSHA1Digest::digestFromDigestData(QByteArray(20, '\x7f'));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->asData(), QByteArray(20, '\x7f'));
}

TEST(MYDigest, EqualityOrderingAndHash)
{
    // The two 32-byte arrays differ only in their last byte, so a sorts before b only if the
    // comparison runs to the end.
    QByteArray low(32, '\0'), high(32, '\0');
    high[31] = 1;
    const MYSHA256Digest a = *MYSHA256Digest::digestFromDigestData(low);
    const MYSHA256Digest b = *MYSHA256Digest::digestFromDigestData(high);
    const MYSHA256Digest sameAsA = *MYSHA256Digest::digestFromDigestData(low);
    // prefixOfA holds the first 20 of a's zero bytes, making a SHA-1 digest whose bytes are a
    // prefix of a SHA-256 digest.
    const MYSHA1Digest prefixOfA = *MYSHA1Digest::digestFromDigestData(low.first(20));
    const MYSHA1Digest prefixAgain = *MYSHA1Digest::digestFromDigestData(QByteArray(20, '\0'));

    struct Case
    {
        const MYDigest &left, &right;
        int order;
        bool equal;
    };
    // compare answers -1, 0 or 1; when one digest's bytes are a prefix of the other's, the shorter
    // sorts first, and the two are never equal.
    const Case cases[] = {
        {a, a, 0, true},
        {a, sameAsA, 0, true},
        {a, b, -1, false},
        {b, a, 1, false},
        {prefixOfA, a, -1, false}, // equal prefix: the shorter first
        {a, prefixOfA, 1, false},
        {prefixOfA, prefixAgain, 0, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.left.compare(c.right), c.order) << c.left.description() << " vs " << c.right.description();
        EXPECT_EQ(c.left == c.right, c.equal) << c.left.description() << " vs " << c.right.description();
    }

    // Same bytes, different algorithms: never equal.
    const QByteArray twenty = MYSHA1Digest::digestOfData("x").asData();
    // Twelve zero bytes pad the twenty SHA-1 bytes to the 32 a SHA-256 digest needs, so both
    // digests can be built from the same leading bytes.
    QByteArray padded = twenty + QByteArray(12, '\0');
    EXPECT_FALSE(*MYSHA1Digest::digestFromDigestData(twenty) == *MYSHA256Digest::digestFromDigestData(padded));

    QByteArray counting(20, '\0');
    for (int i = 0; i < 20; ++i)
        counting[i] = char(i + 1);
    // The hash is expected to be the first eight digest bytes read as one native-order 64-bit
    // word; with bytes 1 to 20 every position differs, so on a little-endian machine the word is
    // 0x0807060504030201 and a wrong offset or order would show.
    quint64 expectedWord = 0;
    std::memcpy(&expectedWord, counting.constData(), sizeof expectedWord);
    EXPECT_EQ(MYSHA1Digest::digestFromDigestData(counting)->hash(), size_t(expectedWord));
    // The two digests of "a" must fall into one set entry, which needs hash and == to agree, so
    // the set holds 2.
    QSet<MYSHA1Digest> set{MYSHA1Digest::digestOfData("a"), MYSHA1Digest::digestOfData("a"), MYSHA1Digest::digestOfData("b")};
    EXPECT_EQ(set.size(), 2);
}

TEST(MYDigest, RawFormsAndArchiveRoundTrip)
{
    const MYSHA256Digest digest = MYDataDigest::my_SHA256Digest("round trip");
    // Each raw form must turn back into an equal digest of the same class.
    EXPECT_EQ(MYSHA256Digest::digestFromRawSHA256Digest(digest.rawSHA256Digest()), digest);
    const MYSHA1Digest sha1 = MYDataDigest::my_SHA1Digest("round trip");
    EXPECT_EQ(MYSHA1Digest(sha1.rawSHA1Digest()), sha1);

    const QVariantMap archive = digest.encodeWithCoder();
    // The archive holds only the "digest" key, and initWithCoder refuses both an empty map and a
    // value that is a string rather than bytes.
    EXPECT_EQ(archive.keys(), QStringList{QStringLiteral("digest")});
    EXPECT_EQ(MYSHA256Digest::initWithCoder(archive), digest);
    EXPECT_FALSE(MYSHA256Digest::initWithCoder({}));
    EXPECT_FALSE(MYSHA256Digest::initWithCoder({{QStringLiteral("digest"), QStringLiteral("not bytes")}}));
}

TEST(MYDigest, BadParametersFailWithALogLineAndEmptyInputHasADigest)
{
    // LogCapture gathers the log lines written while it lives, so the test can look for the two
    // error texts.
    tdwtest::LogCapture log;
    uchar out[MYSHA256Digest::Length];
    // A null pointer with a nonzero length and a negative length are both refused with a logged
    // parameter error instead of being read.
    EXPECT_FALSE(MYSHA256Digest::computeDigest(out, nullptr, 5));
    EXPECT_FALSE(MYSHA1Digest::digestOfBytes("abc", -1));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Invalid parameter not satisfying: bytes!=NULL")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Invalid parameter not satisfying: length>=0")));

    // A null pointer is accepted when the length is 0 and gives the digest of empty input, the
    // same bytes that "" with length 0 gives below.
    const auto empty = MYSHA1Digest::digestOfBytes(nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->hexString(), QStringLiteral("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
    ASSERT_TRUE(MYSHA256Digest::computeDigest(out, "", 0));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), sizeof out), MYSHA256Digest::digestOfData({}).asData());
}
