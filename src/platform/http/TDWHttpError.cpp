/*
 * Turns an HTTP error code into a TDWError. Each code has a fixed English sentence, translated
 * under the "TDWHttpError" context, and a scope that says how far the failure reaches. make()
 * joins the two with an optional detail.
 */
#include "platform/http/TDWHttpError.h"

#include <QCoreApplication>

namespace {

const char *sentence(TDWHttpError::Code code)
{
    switch (code) {
    case TDWHttpError::Timeout:
        return "The request timed out.";
    case TDWHttpError::Cancelled:
        return "The request was cancelled.";
    case TDWHttpError::Tls:
        return "A secure connection to the server could not be made.";
    case TDWHttpError::Resolve:
        return "The server could not be found.";
    case TDWHttpError::Connect:
        return "Could not connect to the server.";
    case TDWHttpError::TooManyRedirects:
        return "The server redirected the request too many times.";
    case TDWHttpError::BadUrl:
        return "The address of the request is not supported.";
    case TDWHttpError::File:
        return "The downloaded data could not be written to disk.";
    case TDWHttpError::Network:
        return "The network connection was lost.";
    case TDWHttpError::TooLarge:
        return "The server's answer is larger than this request accepts.";
    case TDWHttpError::Mismatch:
        return "The downloaded data is not what the server announced.";
    case TDWHttpError::Status:
        return "The server answered with an unexpected status.";
    }
    // A value outside the enum, such as an integer cast to Code, gets the Network sentence. This
    // matches scopeOf's Connection fallback below.
    return "The network connection was lost.";
}

TDWError::Scope scopeOf(TDWHttpError::Code code)
{
    switch (code) {
    case TDWHttpError::Cancelled:
        return TDWError::Scope::Cancelled;
    case TDWHttpError::TooManyRedirects:
    case TDWHttpError::BadUrl:
    case TDWHttpError::TooLarge:
    case TDWHttpError::Status: // the status decides: see TDWHttpResponse::statusError
        return TDWError::Scope::Request;
    case TDWHttpError::File:
    case TDWHttpError::Mismatch:
        return TDWError::Scope::Item;
    // These transport failures fall through to the Connection scope shared with out-of-range
    // values.
    case TDWHttpError::Timeout:
    case TDWHttpError::Tls:
    case TDWHttpError::Resolve:
    case TDWHttpError::Connect:
    case TDWHttpError::Network:
        break;
    }
    return TDWError::Scope::Connection;
}

} // namespace

TDWError TDWHttpError::make(Code code, const QString &detail, QVariantMap userInfo)
{
    // The untranslated literal is the lookup key, so editing a sentence drops its existing
    // translations.
    const QString text = QCoreApplication::translate("TDWHttpError", sentence(code));
    if (!detail.isEmpty())
        userInfo.insert(DetailKey, detail);
    // Timeout with detail "after 30 s" reads "The request timed out. (after 30 s)" and also stores
    // the detail under DetailKey. With an empty detail, only the sentence is used and userInfo is
    // left as given.
    return TDWError::withDescription(Domain, code, detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')'), std::move(userInfo))
        .withScope(scopeOf(code));
}
