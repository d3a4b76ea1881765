#include "accounts/TDWGoogleEndpoints.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QVariantMap>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

void addHttpsHost(const QString &url, QStringList *hosts)
{
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return;
    const QString host = QUrl(url).host();
    if (!host.isEmpty() && !hosts->contains(host))
        hosts->append(host);
}

// The https hosts a service's requests go to; its OAuth scope is a name, not an endpoint.
void addServiceHosts(const TDWServiceConfig &service, QStringList *hosts)
{
    for (const QList<TDWServiceConfig::ListUrl> *urls : {&service.listUrls, &service.changeUrls})
        for (const TDWServiceConfig::ListUrl &url : *urls)
            addHttpsHost(url.url, hosts);
    addHttpsHost(service.preflightUrl, hosts);
    addHttpsHost(service.maxChangeIdUrl, hosts);
    for (const QString &url : service.contentHosts)
        addHttpsHost(url, hosts);
}

// The "oauth" entry of the service table; the user's own setting `userKey`,
// when set, overrides the client identity, so a user can sign in with a client of their own.
QString oauthSetting(const TDWEngineContext &engine, const QString &key, const QString &userKey = {})
{
    if (!userKey.isEmpty()) {
        const QString own = engine.defaults().stringForKey(userKey);
        if (!own.isEmpty())
            return own;
    }
    return engine.serviceTable().getConfig().value(QStringLiteral("oauth")).toMap().value(key).toString();
}

// A loopback address as a URL's host writes it: 127.0.0.0/8, ::1, or an IPv4
// one mapped into IPv6; names are not looked up. Parsed here rather than by
// Qt's network module, which processes that never open a socket through Qt
// would otherwise map at start, with the dozen libraries it brings.
bool isLoopbackAddress(const QString &host)
{
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.constData(), &v6) == 1
        && (IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127));
}

// TDW_AUTHORIZATION_URL, when it names a page a browser may be sent to:
// https anywhere, or plain http on this machine; else empty (a bad value is logged).
QUrl authorizationEndpointOverride()
{
    const QString text = qEnvironmentVariable("TDW_AUTHORIZATION_URL");
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    const bool local = url.scheme() == QLatin1String("http") && isLoopbackAddress(url.host());
    if (url.isValid() && !url.host().isEmpty() && (url.scheme() == QLatin1String("https") || local))
        return url;
    tdwLog(QStringLiteral("ERROR: Ignoring the authorization URL \"%1\": not https, nor http on this machine").arg(text));
    return {};
}

} // namespace

QString TDWGoogleEndpoints::accountsHost(const TDWEngineContext &engine)
{
    return QUrl(oauthSetting(engine, QStringLiteral("authorizationUrl"))).host();
}

QString TDWGoogleEndpoints::apisHost(const TDWEngineContext &engine)
{
    return userInfoEmailUrl(engine).host();
}

QUrl TDWGoogleEndpoints::authorizationEndpoint(const TDWEngineContext &engine)
{
    const QUrl local = authorizationEndpointOverride();
    return local.isEmpty() ? QUrl(oauthSetting(engine, QStringLiteral("authorizationUrl"))) : local;
}

QUrl TDWGoogleEndpoints::tokenEndpoint(const TDWEngineContext &engine)
{
    return QUrl(oauthSetting(engine, QStringLiteral("tokenUrl")));
}

QUrl TDWGoogleEndpoints::userInfoEmailUrl(const TDWEngineContext &engine)
{
    return QUrl(oauthSetting(engine, QStringLiteral("userInfoEmailUrl")));
}

QString TDWGoogleEndpoints::clientId(const TDWEngineContext &engine)
{
    return oauthSetting(engine, QStringLiteral("clientId"), TDWSettingsKeys::OAuthClientId);
}

QString TDWGoogleEndpoints::clientSecret(const TDWEngineContext &engine)
{
    return oauthSetting(engine, QStringLiteral("clientSecret"), TDWSettingsKeys::OAuthClientSecret);
}

TDWHttpHostAllowlist TDWGoogleEndpoints::bearerHosts(const TDWEngineContext &engine)
{
    QStringList hosts{apisHost(engine)};
    for (const TDWServiceConfig &service : engine.serviceTable().serviceConfigs())
        addServiceHosts(service, &hosts);
    return TDWHttpHostAllowlist(hosts);
}
