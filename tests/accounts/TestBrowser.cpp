/*
 * Plays the browser's part in sign-in tests. fetch runs one HTTP request to its end and hands back
 * the error and the response. consent reads the consent page's hidden request field, posts the
 * decision without following the redirect, and answerConsent then visits where that redirect
 * points. RecordingUrlHandler takes over the given URL schemes of the desktop for its lifetime and
 * collects each URL it is handed.
 */
#include "TestBrowser.h"

#include "FakeGoogleServer.h"
#include "TestSupport.h"

#include "platform/http/TDWHttpOperation.h"

#include <QDesktopServices>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tdwtest {

Visit TestBrowser::fetch(const TDWHttpRequest &request)
{
    auto operation = std::make_shared<TDWHttpOperation>(request);
    std::optional<Visit> visit;
    operation->start([&](const TDWError &error, const TDWHttpResponse &response) { visit = Visit{error, response}; });
    // Blocks through waitUntil until the completion callback has stored a Visit; if it never does,
    // the expectation fails and an empty Visit is returned instead.
    EXPECT_TRUE(waitUntil([&] { return visit.has_value(); }));
    return visit.value_or(Visit{});
}

QUrl TestBrowser::consent(const QUrl &authorizationUrl, const QString &decision)
{
    const Visit page = fetch(TDWHttpRequest(authorizationUrl));
    EXPECT_EQ(page.response.statusCode(), 200) << page.response.body().constData();
    const QRegularExpressionMatch request
        = QRegularExpression(QStringLiteral("name=\"request\" value=\"([^\"]+)\"")).match(QString::fromUtf8(page.response.body()));
    EXPECT_TRUE(request.hasMatch());
    TDWHttpRequest approval(QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/approval")), "POST");
    approval.setHeader("Content-Type", "application/x-www-form-urlencoded");
    approval.setBody("request=" + request.captured(1).toUtf8() + "&decision=" + decision.toUtf8());
    // Returning false leaves the redirect unfollowed, so the 302 and its Location header come
    // back, as the checks below need.
    approval.setRedirectHandler([](const TDWHttpResponse &, TDWHttpRequest &) { return false; });
    const Visit answer = fetch(approval);
    EXPECT_EQ(answer.response.statusCode(), 302);
    return QUrl(QString::fromUtf8(answer.response.header("Location")));
}

Visit TestBrowser::visit(const QUrl &url)
{
    return fetch(TDWHttpRequest(url));
}

Visit TestBrowser::answerConsent(const QUrl &authorizationUrl, const QString &decision)
{
    return visit(consent(authorizationUrl, decision));
}

RecordingUrlHandler::RecordingUrlHandler(const QStringList &schemes)
    : m_schemes(schemes)
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

RecordingUrlHandler::~RecordingUrlHandler()
{
    // std::as_const keeps the range-for from detaching the implicitly shared list.
    for (const QString &scheme : std::as_const(m_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

void RecordingUrlHandler::open(const QUrl &url)
{
    opened << url;
}

} // namespace tdwtest
