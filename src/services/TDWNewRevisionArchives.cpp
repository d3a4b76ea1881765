/*
 * Precomputes, per item id, the archive a new revision of a page entry would get, and hands it out
 * only to the entry whose JSON text it was made from.
 */
#include "services/TDWNewRevisionArchives.h"

#include "platform/json/TDWJsonReader.h"
#include "platform/store/TDWJsonArchive.h"
#include "services/TDWUnchangedDocEntries.h"

#include <QSet>

QVariantMap TDWNewRevisionArchives::fixesFor(const TDWDocEntry &entry)
{
    // Every new revision carries both fix flags; contacts also get the structured-address flag.
    QVariantMap fixes{{QStringLiteral("has216fix"), true}, {QStringLiteral("has252calendarfix"), true}};
    if (entry.docType() == QLatin1String("contact"))
        fixes.insert(QStringLiteral("contactHasStructuredAddress"), true);
    return fixes;
}

TDWNewRevisionArchives::TDWNewRevisionArchives(const QList<TDWDocEntry> &entries, const TDWUnchangedDocEntries &unchanged)
{
    const QString jsonKey = QStringLiteral("jsonDictionary");
    TDWJsonReader reader;
    QSet<QString> twice;
    for (const TDWDocEntry &entry : entries) {
        if (entry.jsonText().isEmpty() || unchanged.contains(entry))
            continue;
        // A repeated id is remembered and its first archive removed after the loop, so none of
        // that id's entries gets one.
        if (m_byDocId.contains(entry.docId())) {
            twice.insert(entry.docId());
            continue;
        }
        const std::optional<simdjson::dom::element> root = entry.jsonObject(reader);
        if (!root)
            continue;
        if (const std::optional<QByteArray> archive = TDWJsonArchive::archiveWithMember(fixesFor(entry), jsonKey, *root))
            m_byDocId.insert(entry.docId(), {entry.jsonText(), *archive});
    }
    for (const QString &docId : std::as_const(twice))
        m_byDocId.remove(docId);
}

QByteArray TDWNewRevisionArchives::archiveFor(const TDWDocEntry &entry) const
{
    const auto found = m_byDocId.constFind(entry.docId());
    // Comparing the text makes an archive made for another entry of the same id unusable,
    // answering null as for an unknown id.
    if (found == m_byDocId.cend() || found->jsonText != entry.jsonText())
        return {};
    return found->archive;
}
