/*
 * Checks that the GMime library is mapped into the process lazily, only once a message body is
 * first parsed, and that TDWGMimeLibrary::load turns down a library it cannot use. The first test
 * compares the libraries tdwtest::librariesAtStart reports with what dlopen finds mapped after one
 * parse. The second test expects every failure as the same run-ending IMAP Library error, told
 * apart only by its text.
 */
#include "TestSupport.h"

#include "platform/imap/TDWGMimeLibrary.h"
#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapMessageBody.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(TDWGMimeLibraryTest, GMimeIsMappedAtTheFirstParseNotAtStart)
{
    const QString atStart = tdwtest::librariesAtStart();
    // Finding the Qt core library in the list shows the list is real; only then does the absence
    // of gmime, gpgme and assuan mean anything.
    EXPECT_TRUE(atStart.contains(QLatin1String("libQt6Core.so"))) << qPrintable(atStart);
    for (const char *name : {"libgmime", "libgpgme", "libassuan"})
        EXPECT_FALSE(atStart.contains(QLatin1String(name))) << name << qPrintable(atStart);

    TDWError error;
    const std::optional<TDWImapMessageBody> body =
        TDWImapMessageBody::fromMessage("Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f" "e\r\n", &error);
    ASSERT_TRUE(body) << qPrintable(error.localizedDescription());
    EXPECT_EQ(body->text, QString::fromUtf8("Grüße\r\n"));
    EXPECT_FALSE(body->html);
    // RTLD_NOLOAD makes dlopen return a handle only when the library is already mapped and never
    // load it, so a non-null result proves the parse loaded GMime.
    EXPECT_NE(dlopen("libgmime-3.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
    // Two calls give the same pointer, so the library is loaded once and shared rather than once
    // per call.
    EXPECT_EQ(TDWGMimeLibrary::shared(nullptr), TDWGMimeLibrary::shared(nullptr));
}

TEST(TDWGMimeLibraryTest, RefusesALibraryItCannotUse)
{
    const struct {
        const char *fileName;
        const char *reason;
    } cases[] = {
        {"libtdw-no-such-library.so.0", "could not be loaded"},
        // A library, not GMime.
        {"libz.so.1", "lacks g_mime_init"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fileName);
        TDWError error;
        EXPECT_EQ(TDWGMimeLibrary::load(c.fileName, &error), nullptr);
        EXPECT_EQ(error.domain(), TDWImapError::Domain);
        EXPECT_EQ(error.code(), TDWImapError::Library);
        EXPECT_TRUE(error.endsRun());
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.reason))) << qPrintable(error.localizedDescription());
    }
}
