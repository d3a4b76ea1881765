/*
 * Provides the base of the item diagnostics, which reach the store only through the revision's
 * object identifier. Each lookup opens a fresh managed-object context from the master store and
 * drops it afterwards, so no stored object outlives the call that read it. storedOrFinish() ends
 * the report when the revision or its item has gone, and accessToken() looks up the item's account
 * credential in the keychain.
 */
#include "prefs/TDWItemDiagnostic.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMasterStore.h"
#include "prefs/TDWItemDiagnosticReport.h"

TDWItemDiagnostic::TDWItemDiagnostic(TDWEngineContext &engine, const TDWManagedObjectID &docRevObjectId, TDWItemDiagnosticReport *report)
    : m_engine(engine)
    , m_docRevObjectId(docRevObjectId)
    , m_report(report)
{
}

TDWItemDiagnostic::~TDWItemDiagnostic() = default;

QString TDWItemDiagnostic::reformattedEntry(const QString &xmlString)
{
    // A null string returns the "none" message, while an empty but non-null string returns empty.
    // For example, "<a><b/></a>" becomes "<a>\n<b/>\n</a>".
    if (xmlString.isNull())
        return QStringLiteral("Stored XML entry: none.");
    QString text = xmlString;
    return text.replace(QStringLiteral("><"), QStringLiteral(">\n<"));
}

TDWDocRev::Ptr TDWItemDiagnostic::revision(TDWManagedObjectContext &moc) const
{
    // The result is null when the object is missing or is not a TDWDocRev.
    return std::dynamic_pointer_cast<TDWDocRev>(moc.existingObjectWithID(m_docRevObjectId, nullptr));
}

std::optional<TDWItemDiagnostic::Stored> TDWItemDiagnostic::storedOrFinish()
{
    {
        // The inner block ends the context's life before anything is written to the report.
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        const TDWDocRev::Ptr docRev = moc ? revision(*moc) : nullptr;
        if (const std::shared_ptr<TDWDoc> doc = docRev ? docRev->doc() : nullptr)
            return Stored{doc->docId(), docRev->xmlString()};
    }
    m_report->addOutputString(RevisionMissingMessage);
    m_report->done();
    return std::nullopt;
}

QByteArray TDWItemDiagnostic::accessToken() const
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWDocRev::Ptr docRev = moc ? revision(*moc) : nullptr;
    const std::shared_ptr<TDWDoc> doc = docRev ? docRev->doc() : nullptr;
    // The result is empty when the context, the revision, its item or the account's credential is
    // missing.
    if (!doc)
        return {};
    const std::shared_ptr<TDWCredential> credential = m_engine.keychain().credentialForUsername(doc->accountUsername());
    return credential ? credential->accessToken().toUtf8() : QByteArray();
}
