/*
 * Builds errors and their texts: descriptions go into the user info under LocalizedDescriptionKey,
 * and localizedDescription() and description() read them back, with a fallback to domain and code.
 */
#include "platform/foundation/TDWError.h"

#include <cstring>

TDWError::TDWError(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

TDWError TDWError::withDescription(const QString &domain, qint64 code, const QString &description, QVariantMap userInfo)
{
    // Inserted into the caller's copy of the user info, so a description already there is
    // replaced.
    userInfo.insert(LocalizedDescriptionKey, description);
    return TDWError(domain, code, std::move(userInfo));
}

TDWError TDWError::fromErrno(const QString &domain, int err, const QString &what)
{
    return withDescription(domain, err, QStringLiteral("%1: %2").arg(what, errnoText(err)));
}

QString TDWError::errnoText(int err)
{
    // strerror's words come in the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(err));
}

TDWError TDWError::withScope(Scope scope) const
{
    // A copy: the original keeps its scope, and domain, code and user info carry over.
    TDWError scoped = *this;
    scoped.m_scope = scope;
    return scoped;
}

QString TDWError::localizedDescription() const
{
    const auto it = m_userInfo.constFind(LocalizedDescriptionKey);
    if (it != m_userInfo.constEnd())
        return it->toString();
    // Without a description, domain "TDWFoo" and code 3 give "The operation couldn't be completed.
    // (TDWFoo error 3.)".
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString TDWError::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
}
