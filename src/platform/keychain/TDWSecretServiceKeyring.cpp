/*
 * Keeps secrets in the desktop Secret Service through libsecret, whose functions come from a
 * loaded TDWSecretServiceLibrary. Items are told apart by their "service" and "account" attributes
 * under one schema. The connection is made on first use and kept, and a failure of the bus drops
 * it so the next call connects anew. find, store and remove each search with lookUp first, which
 * tells a real absence from items hidden by a locked keyring. They then read, replace, create or
 * delete items, all under one mutex. Each libsecret and GLib object is owned by a unique_ptr whose
 * deleter frees it through the same library.
 */
#include "platform/keychain/TDWSecretServiceKeyring.h"

#include "platform/keychain/TDWSecretServiceLibrary.h"

#include <cstring>
#include <memory>

namespace {

// Built once. Zeroing the struct ends the attribute list with a null name after the two that are
// set, which is how libsecret finds the list's end.
const SecretSchema *itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = TDWSecretServiceKeyring::SchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Owners of libsecret's and GLib's objects, freed through the loaded library.
struct ErrorFree {
    const TDWSecretServiceLibrary *library;
    void operator()(GError *e) const { library->errorFree(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashUnref {
    const TDWSecretServiceLibrary *library;
    void operator()(GHashTable *t) const { library->hashTableUnref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
    const TDWSecretServiceLibrary *library;
    void operator()(SecretValue *v) const { library->valueUnref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectUnref {
    const TDWSecretServiceLibrary *library;
    void operator()(gpointer o) const { library->objectUnref(o); }
};
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

struct ItemListFree {
    const TDWSecretServiceLibrary *library;
    // Frees the list and also drops the reference held on each item in it.
    void operator()(GList *l) const { library->listFreeFull(l, library->objectUnref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

bool fail(TDWError *error, TDWKeyringError::Code code, const QString &text)
{
    tdwSetError(error, TDWKeyringError::make(code, text));
    return false;
}

// The attributes are given as name-value pairs, and the trailing nullptr ends the list.
AttributesPtr attributesFor(const TDWSecretServiceLibrary &secret, const QByteArray &service, const QByteArray &account)
{
    return AttributesPtr(secret.attributesBuild(itemSchema(), "service", service.constData(), "account", account.constData(), nullptr), {&secret});
}

// Sets `error` from a failed call; a failure of the bus itself (the service
// went away, the bus closed) also asks for a new connection at the next call.
bool failedCall(const TDWSecretServiceLibrary &secret, GError *err, TDWKeyringError::Code code, const QString &what, TDWError *error,
                bool *connectionLost)
{
    *connectionLost = err && (err->domain == secret.dbusErrorQuark() || err->domain == secret.ioErrorQuark());
    // Always returns false. A missing GError still gives an error text.
    return fail(error, code, QStringLiteral("%1: %2").arg(what, err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error")));
}

bool anyLocked(const TDWSecretServiceLibrary &secret, GList *items)
{
    for (GList *at = items; at; at = at->next) {
        if (secret.itemGetLocked(static_cast<SecretItem *>(at->data)))
            return true;
    }
    return false;
}

// The items of one (service, account) pair; Found only when there are some
// and none of them is locked.
TDWKeyringStatus lookUp(const TDWSecretServiceLibrary &secret, SecretService *service, const QString &serviceName, const QString &account, bool loadSecrets,
                        ItemListPtr *items, TDWError *error, bool *connectionLost)
{
    // SECRET_SEARCH_ALL returns every match rather than just the first, so remove deletes
    // duplicates and a lock on any match counts. Secrets are loaded only when find asks for them.
    const AttributesPtr attributes = attributesFor(secret, serviceName.toUtf8(), account.toUtf8());
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GError *raw = nullptr;
    *items = ItemListPtr(secret.serviceSearchSync(service, itemSchema(), attributes.get(), SecretSearchFlags(flags), nullptr, &raw), {&secret});
    const ErrorPtr searchError(raw, {&secret});
    if (raw) {
        failedCall(secret, raw, TDWKeyringError::Unreadable, QStringLiteral("The Secret Service search failed"), error, connectionLost);
        return TDWKeyringStatus::Unavailable;
    }
    // A locked match fails the whole lookup instead of being skipped, so store never writes a
    // second item beside a locked one.
    if (anyLocked(secret, items->get())) {
        fail(error, TDWKeyringError::Locked, QStringLiteral("The keyring item is locked"));
        return TDWKeyringStatus::Unavailable;
    }
    if (*items)
        return TDWKeyringStatus::Found;

    // A locked collection may hide its items from a search, so finding
    // nothing proves nothing until the collection new items go to is known
    // to be unlocked. A keyring without such a collection hides nothing.
    const CollectionPtr collection(secret.collectionForAliasSync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw), {&secret});
    // raw is reused here. It is still null at this point, because a set error returned above.
    const ErrorPtr aliasError(raw, {&secret});
    if (raw) {
        failedCall(secret, raw, TDWKeyringError::Unreadable, QStringLiteral("The Secret Service did not name its default collection"), error, connectionLost);
        return TDWKeyringStatus::Unavailable;
    }
    // A null collection with no error means there is no default collection, and then NotFound
    // stands.
    if (collection && secret.collectionGetLocked(collection.get())) {
        fail(error, TDWKeyringError::Locked, QStringLiteral("The default keyring is locked"));
        return TDWKeyringStatus::Unavailable;
    }
    return TDWKeyringStatus::NotFound;
}

} // namespace

// m_library is always set whenever m_service is, because connection assigns the library before
// connecting.
TDWSecretServiceKeyring::~TDWSecretServiceKeyring()
{
    if (m_service)
        m_library->objectUnref(m_service);
}

QString TDWSecretServiceKeyring::name() const
{
    return QStringLiteral("secret-service");
}

bool TDWSecretServiceKeyring::isAvailable(TDWError *error)
{
    std::lock_guard lock(m_mutex);
    return connection(error) != nullptr;
}

// The caller holds m_mutex. A failed connect leaves m_service null, so the next call tries again.
// SECRET_SERVICE_OPEN_SESSION opens the session through which secrets are passed.
SecretService *TDWSecretServiceKeyring::connection(TDWError *error)
{
    if (m_service)
        return m_service;
    m_library = TDWSecretServiceLibrary::shared(error);
    if (!m_library)
        return nullptr;
    GError *raw = nullptr;
    m_service = m_library->serviceGetSync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    const ErrorPtr err(raw, {m_library});
    if (!m_service) {
        // The connection was never made, so whether the bus was lost does not matter here.
        bool ignored = false;
        failedCall(*m_library, raw, TDWKeyringError::ServiceUnavailable, QStringLiteral("No Secret Service answers"), error, &ignored);
    }
    return m_service;
}

void TDWSecretServiceKeyring::forgetConnection()
{
    if (!m_service)
        return;
    m_library->objectUnref(m_service);
    m_service = nullptr;
    // The library keeps its own shared connection; drop it too.
    m_library->serviceDisconnect();
}

TDWKeyringStatus TDWSecretServiceKeyring::find(const QString &service, const QString &account, QByteArray *secret, TDWError *error)
{
    std::lock_guard lock(m_mutex);
    SecretService *connected = connection(error);
    if (!connected)
        return TDWKeyringStatus::Unavailable;
    ItemListPtr items(nullptr, {m_library});
    bool lost = false;
    const TDWKeyringStatus status = lookUp(*m_library, connected, service, account, true, &items, error, &lost);
    // The connection is dropped before the status is looked at. The error still returns, and the
    // next call reconnects.
    if (lost)
        forgetConnection();
    if (status != TDWKeyringStatus::Found)
        return status;
    // Found means the list is not empty. With several matches, the first item's secret is
    // returned; the search loaded it because find asked for secrets.
    const ValuePtr value(m_library->itemGetSecret(static_cast<SecretItem *>(items->data)), {m_library});
    if (!value) {
        fail(error, TDWKeyringError::Unreadable, QStringLiteral("The Secret Service gave no secret for the item"));
        return TDWKeyringStatus::Unavailable;
    }
    gsize length = 0;
    // The value holds `length` bytes that need not end in a null, so the length is passed on
    // rather than the bytes read as a C string.
    const gchar *bytes = m_library->valueGet(value.get(), &length);
    if (secret)
        *secret = QByteArray(bytes, qsizetype(length));
    return TDWKeyringStatus::Found;
}

bool TDWSecretServiceKeyring::store(const QString &service, const QString &account, const QByteArray &secret, TDWError *error)
{
    std::lock_guard lock(m_mutex);
    SecretService *connected = connection(error);
    if (!connected)
        return false;
    ItemListPtr items(nullptr, {m_library});
    bool lost = false;
    const TDWKeyringStatus status = lookUp(*m_library, connected, service, account, false, &items, error, &lost);
    if (lost)
        forgetConnection();
    // Unavailable covers a failed search, a locked item and a locked default collection; all of
    // them stop before anything is written.
    if (status == TDWKeyringStatus::Unavailable)
        return false;

    const ValuePtr value(m_library->valueNew(secret.constData(), gssize(secret.size()), "text/plain"), {m_library});
    GError *raw = nullptr;
    bool stored = false;
    if (status == TDWKeyringStatus::Found) {
        // Setting the secret of the existing item swaps it in one step.
        stored = m_library->itemSetSecretSync(static_cast<SecretItem *>(items->data), value.get(), nullptr, &raw);
    } else {
        const AttributesPtr attributes = attributesFor(*m_library, service.toUtf8(), account.toUtf8());
        // A new item goes to the default collection, with the service name as its label.
        stored = m_library->serviceStoreSync(connected, itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                             service.toUtf8().constData(), value.get(), nullptr, &raw);
    }
    const ErrorPtr err(raw, {m_library});
    if (!stored) {
        failedCall(*m_library, raw, TDWKeyringError::WriteFailed, QStringLiteral("The Secret Service did not store the item"), error, &lost);
        if (lost)
            forgetConnection();
    }
    return stored;
}

TDWKeyringStatus TDWSecretServiceKeyring::remove(const QString &service, const QString &account, TDWError *error)
{
    std::lock_guard lock(m_mutex);
    SecretService *connected = connection(error);
    if (!connected)
        return TDWKeyringStatus::Unavailable;
    ItemListPtr items(nullptr, {m_library});
    bool lost = false;
    const TDWKeyringStatus status = lookUp(*m_library, connected, service, account, false, &items, error, &lost);
    if (lost)
        forgetConnection();
    if (status != TDWKeyringStatus::Found)
        return status;
    // Deletes every match. A failure partway leaves the earlier matches deleted and reports
    // Unavailable.
    for (GList *at = items.get(); at; at = at->next) {
        GError *raw = nullptr;
        const bool deleted = m_library->itemDeleteSync(static_cast<SecretItem *>(at->data), nullptr, &raw);
        const ErrorPtr err(raw, {m_library});
        if (!deleted) {
            failedCall(*m_library, raw, TDWKeyringError::WriteFailed, QStringLiteral("The Secret Service did not delete the item"), error, &lost);
            if (lost)
                forgetConnection();
            return TDWKeyringStatus::Unavailable;
        }
    }
    return TDWKeyringStatus::Found;
}
