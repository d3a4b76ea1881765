/*
 * Gives parser tests fixed surroundings: the time zone and locale are pinned when the program
 * loads, fixture files are read from the source tree, and one parser configuration is built from
 * servicetable.json and shared by every caller. canonical turns a parsed entry into a JSON object
 * that compares the same regardless of date zone or parent order, leaving out null text, false
 * flags and null dates.
 */
#include "ParserTestSupport.h"

#include "TestSupport.h"


#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <ctime>

namespace {

// Dates read in the system zone, and the cross-check with Python (which
// inherits this environment), must not depend on the machine: pin the zone
// and the locale before any test runs.
const bool kPinned = [] {
    // Runs during static initialization, before main and so before any test; tzset makes the C
    // time functions reread TZ. kPinned itself is never read.
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "C.UTF-8");
    tzset();
    return true;
}();

} // namespace

namespace parsertest {

QByteArray fixture(const QString &relativePath)
{
    QFile file(tdwtest::sourcePath(QStringLiteral("tests/services/fixtures/") + relativePath));
    // qFatal ends the whole process, so a missing file stops every test rather than failing one.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relativePath));
    return file.readAll();
}

std::shared_ptr<const TDWParserConfig> config()
{
    // A function-local static is initialized once, even with concurrent callers, so all tests
    // share one immutable configuration.
    static const std::shared_ptr<const TDWParserConfig> shared = [] {
        const QVariantMap table = QJsonDocument::fromJson(fixture(QStringLiteral("servicetable.json"))).object().toVariantMap();
        auto built = std::make_shared<TDWParserConfig>(table);
        built->setGoogleApisHost(QStringLiteral("www.googleapis.com"));
        built->setApiKey(QStringLiteral("test-key+1"));
        return std::shared_ptr<const TDWParserConfig>(built);
    }();
    return shared;
}

QJsonObject canonical(const TDWDocEntry &entry)
{
    QJsonObject out;
    const auto text = [&out](const char *key, const QString &value) {
        // Only null strings are skipped; an empty but non-null value still appears as "".
        if (!value.isNull())
            out.insert(QLatin1String(key), value);
    };
    const auto flag = [&out](const char *key, bool value) {
        // False flags are left out, so false and absent compare the same.
        if (value)
            out.insert(QLatin1String(key), true);
    };
    const auto date = [&out](const char *key, const QDateTime &value) {
        if (!value.isNull())
            out.insert(QLatin1String(key), value.toUTC().toString(Qt::ISODate));
    };
    text("docId", entry.docId());
    text("etag", entry.etag());
    text("title", entry.title());
    text("docType", entry.docType());
    text("mimeType", entry.mimeType());
    flag("starred", entry.starred());
    flag("hidden", entry.hidden());
    flag("shared", entry.shared());
    flag("liked", entry.liked());
    flag("viewedByMe", entry.viewedByMe());
    flag("deleted", entry.deleted());
    text("ownerName", entry.ownerName());
    text("ownerEmail", entry.ownerEmail());
    text("lastModifiedName", entry.lastModifiedName());
    text("lastModifiedEmail", entry.lastModifiedEmail());
    date("lastModifiedDate", entry.lastModifiedDate());
    date("publishDate", entry.publishDate());
    if (!entry.parentFolderIds().isEmpty()) {
        QStringList parents = entry.parentFolderIds();
        // Sorted so the order in which the source lists parents does not affect the comparison.
        parents.sort();
        out.insert(QLatin1String("parentFolderIds"), QJsonArray::fromStringList(parents));
    }
    text("contentUrl", entry.contentUrl());
    text("photoEtag", entry.photoEtag());
    text("sourceName", entry.sourceName());
    text("accessRole", entry.accessRole());
    text("content", entry.content());
    text("filenameExtension", entry.filenameExtension());
    text("childDocId", entry.childDocId());
    text("summary", entry.summary());
    text("location", entry.location());
    return out;
}

} // namespace parsertest
