/*
 * Checks how TDWError builds its text: a given description is used as is and is wrapped with
 * domain and code by description(), a bare error falls back to naming both, and errno errors
 * append the system's words for the value.
 */
#include "platform/foundation/TDWError.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(TDWError, DescriptionComesFromUserInfoOrNamesDomainAndCode)
{
    const TDWError described = TDWError::withDescription(QStringLiteral("Tidewell"), 7, QStringLiteral("Disk full"));
    EXPECT_EQ(described.localizedDescription(), QStringLiteral("Disk full"));
    EXPECT_EQ(described.description(), QStringLiteral("Error Domain=Tidewell Code=7 \"Disk full\""));

    const TDWError bare(QStringLiteral("Tidewell"), 3);
    // Only containment is checked, so wording around the domain and code is left open.
    EXPECT_TRUE(bare.localizedDescription().contains(QStringLiteral("Tidewell error 3")));
    EXPECT_FALSE(bare.isNull());
    EXPECT_TRUE(TDWError().isNull());
}

TEST(TDWError, OutParameterIsOptional)
{
    // A null out pointer is accepted and the error dropped; with a target, the error lands in it.
    tdwSetError(nullptr, TDWError(QStringLiteral("x"), 1));
    TDWError out;
    tdwSetError(&out, TDWError(QStringLiteral("x"), 1));
    EXPECT_EQ(out.code(), 1);
}

// The errno domains all read "<what>: <the system's words>", the code being the errno value.
TEST(TDWError, ErrnoErrorsTakeTheValueAsCodeAndTheSystemsWords)
{
    const TDWError error = TDWError::fromErrno(QStringLiteral("TDWSafeFile"), ENOENT, QStringLiteral("Could not read \u201cnotes\u201d"));
    EXPECT_EQ(error.domain(), QStringLiteral("TDWSafeFile"));
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not read \u201cnotes\u201d: No such file or directory"));
    EXPECT_EQ(error.scope(), TDWError::Scope::Item);
    EXPECT_EQ(TDWError::errnoText(ENOSPC), QStringLiteral("No space left on device"));
}
