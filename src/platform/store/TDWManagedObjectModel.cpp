/*
 * Collects entity declarations, checks them, and derives what stores need from them: prepared SQL
 * per entity, and per-configuration hashes over a canonical text of the layout and of the indexes.
 * Entities, and earlier layouts with their steps, are declared first; finalize then numbers the
 * entities' slots, validates everything and builds each entity's SQL, and declaring afterwards is
 * asserted against. Store metadata is classified against the numbered list of earlier layouts plus
 * the current one, so a file is found current, older, newer or unknown.
 */
#include "platform/store/TDWManagedObjectModel.h"

#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreMetadataKeys.h"
#include "platform/store/TDWStoreSchema.h"

#include <QCryptographicHash>
#include <QSet>

namespace {

// Hex of a SHA-256 over the UTF-8 text: 64 lowercase hex characters.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isValidName(const QString &name)
{
    // Names are 1 to 100 characters; "pk" is refused because index keys use it for the row's own
    // key, and so is any name ending in "__ci".
    if (name.isEmpty() || name.size() > 100 || name == QLatin1String("pk") || name.endsWith(QLatin1String("__ci")))
        return false;
    // QChar::isLetter accepts any Unicode letter, not only ASCII ones.
    if (!name[0].isLetter() && name[0] != QLatin1Char('_'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    return true;
}

// These words go into the layout text, so changing one changes every version hash and makes
// existing files unrecognised.
const char *typeName(TDWAttributeType type)
{
    switch (type) {
    case TDWAttributeType::String: return "string";
    case TDWAttributeType::Integer: return "integer";
    case TDWAttributeType::Double: return "double";
    case TDWAttributeType::Boolean: return "boolean";
    case TDWAttributeType::Date: return "date";
    case TDWAttributeType::Binary: return "binary";
    case TDWAttributeType::Json: return "json";
    }
    return "?";
}

} // namespace

TDWManagedObjectModel::TDWManagedObjectModel(QString versionIdentifier)
    : m_versionIdentifier(std::move(versionIdentifier))
{
}

// Entities are held by unique_ptr, so the returned reference stays valid while later entities grow
// the vector.
TDWEntityDescription &TDWManagedObjectModel::addEntity(const QString &name, const QStringList &configurations, TDWObjectFactory factory)
{
    Q_ASSERT(!m_finalized);
    m_entities.push_back(std::make_unique<TDWEntityDescription>(name, configurations, std::move(factory)));
    return *m_entities.back();
}

TDWEntityDescription *TDWManagedObjectModel::declaredEntity(const QString &name)
{
    Q_ASSERT(!m_finalized);
    for (const auto &entity : m_entities)
        if (entity->name() == name)
            return entity.get();
    return nullptr;
}

// A second call after success does nothing. Slots are numbered by declaration order before
// validation, and the SQL is built only once validation has passed.
bool TDWManagedObjectModel::finalize(TDWError *error)
{
    if (m_finalized)
        return true;
    for (size_t i = 0; i < m_entities.size(); ++i)
        m_entities[i]->finalizeSlots(int(i));
    if (!validate(error))
        return false;
    for (const auto &entity : m_entities) {
        // The select list uses the table alias "t"; the two inserts are for one row and for a
        // batch of InsertBatchRows rows.
        entity->m_selectListSql = TDWStoreSchema::selectList(*entity, QStringLiteral("t"));
        entity->m_insertSql = TDWStoreSchema::insertSql(*entity, 1);
        entity->m_batchInsertSql = TDWStoreSchema::insertSql(*entity, TDWEntityDescription::InsertBatchRows);
    }
    m_finalized = true;
    return true;
}

// A linear search, like declaredEntity; it is meant for models of a few dozen entities.
const TDWEntityDescription *TDWManagedObjectModel::entity(const QString &name) const
{
    for (const auto &entity : m_entities)
        if (entity->name() == name)
            return entity.get();
    return nullptr;
}

QList<const TDWEntityDescription *> TDWManagedObjectModel::entitiesForConfiguration(const QString &configuration) const
{
    QList<const TDWEntityDescription *> result;
    for (const auto &entity : m_entities)
        if (entity->belongsToConfiguration(configuration))
            result.append(entity.get());
    return result;
}

// Deduplicated in first-seen order, walking entities in declaration order.
QStringList TDWManagedObjectModel::configurations() const
{
    QStringList result;
    for (const auto &entity : m_entities)
        for (const QString &configuration : entity->configurations())
            if (!result.contains(configuration))
                result.append(configuration);
    return result;
}

// The empty name is always accepted, as it stands for all entities.
bool TDWManagedObjectModel::hasConfiguration(const QString &configuration) const
{
    return configuration.isEmpty() || configurations().contains(configuration);
}

// Each entity becomes one line per attribute and relationship plus an "entity" line, e.g. "attr
// title string ci" or "rel owner Person one items". Both the lines and the entity blocks are
// sorted, so declaration order never changes the hash. Index flags are left out, so index changes
// alter only indexHash.
QString TDWManagedObjectModel::layoutText(const QString &configuration) const
{
    QStringList entities;
    for (const TDWEntityDescription *entity : entitiesForConfiguration(configuration)) {
        QStringList parts{QStringLiteral("entity %1").arg(entity->name())};
        for (const TDWAttributeDescription &attribute : entity->attributes())
            parts.append(QStringLiteral("attr %1 %2%3").arg(attribute.name, QLatin1String(typeName(attribute.type)),
                                                             attribute.options.caseInsensitiveKey ? QStringLiteral(" ci") : QString()));
        for (const TDWRelationshipDescription &relationship : entity->relationships())
            parts.append(QStringLiteral("rel %1 %2 %3 %4")
                             .arg(relationship.name, relationship.destinationEntity,
                                  relationship.toMany ? QStringLiteral("many") : QStringLiteral("one"), relationship.inverseName));
        // After sorting, the attr lines come first, then the entity line, then the rel lines.
        parts.sort();
        entities.append(parts.join(QLatin1Char('\n')));
    }
    entities.sort();
    return entities.join(QStringLiteral("\n\n"));
}

// One line per indexed attribute, per declared index, per conditional index ("… where key") and
// per to-one relationship ("fk"), all sorted so the order of declarations does not matter.
QString TDWManagedObjectModel::indexText(const QString &configuration) const
{
    QStringList lines;
    for (const TDWEntityDescription *entity : entitiesForConfiguration(configuration)) {
        for (const TDWAttributeDescription &attribute : entity->attributes())
            if (attribute.options.indexed)
                lines.append(QStringLiteral("%1 %2").arg(entity->name(), attribute.name));
        for (const QStringList &index : entity->indexes())
            lines.append(QStringLiteral("%1 %2").arg(entity->name(), index.join(QLatin1Char(','))));
        for (const auto &[keys, setKey] : entity->indexesWhereSet())
            lines.append(QStringLiteral("%1 %2 where %3").arg(entity->name(), keys.join(QLatin1Char(',')), setKey));
        for (const TDWRelationshipDescription &relationship : entity->relationships())
            if (!relationship.toMany)
                lines.append(QStringLiteral("%1 fk %2").arg(entity->name(), relationship.name));
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

QString TDWManagedObjectModel::versionHash(const QString &configuration) const
{
    return sha256Hex(layoutText(configuration));
}

QString TDWManagedObjectModel::indexHash(const QString &configuration) const
{
    return sha256Hex(indexText(configuration));
}

// Older, newer and unknown layouts all count as incompatible.
bool TDWManagedObjectModel::isConfigurationCompatibleWithStoreMetadata(const QString &configuration, const QVariantMap &metadata) const
{
    return layoutStateOfStoreMetadata(configuration, metadata) == TDWStoreLayoutState::Current;
}

// Appends in call order, so the caller's order decides the numbering; returns the model so calls
// can be chained.
TDWManagedObjectModel &TDWManagedObjectModel::addEarlierLayout(const QString &configuration, const QString &versionHash, TDWStoreLayoutStep step)
{
    Q_ASSERT(!m_finalized);
    m_earlierLayouts[configuration].append({versionHash, std::move(step)});
    return *this;
}

// Example: two earlier layouts make the current one number 3; none makes it 1.
int TDWManagedObjectModel::layoutVersion(const QString &configuration) const
{
    return int(m_earlierLayouts.value(configuration).size()) + 1;
}

// With earlier hashes h1 and h2: version 3 gives the current hash, 1 gives h1, and 0 or 4 give an
// empty string.
QString TDWManagedObjectModel::versionHashOfLayout(const QString &configuration, int version) const
{
    const QList<EarlierLayout> earlier = m_earlierLayouts.value(configuration);
    if (version == earlier.size() + 1)
        return versionHash(configuration);
    return version >= 1 && version <= earlier.size() ? earlier[version - 1].versionHash : QString();
}

// The current layout (earlier count plus one) and configurations without earlier layouts both give
// null.
const TDWStoreLayoutStep *TDWManagedObjectModel::layoutStepFrom(const QString &configuration, int version) const
{
    const auto it = m_earlierLayouts.constFind(configuration);
    if (it == m_earlierLayouts.constEnd() || version < 1 || version > it->size())
        return nullptr;
    return &(*it)[version - 1].step;
}

TDWStoreLayoutState TDWManagedObjectModel::layoutStateOfStoreMetadata(const QString &configuration, const QVariantMap &metadata,
                                                                      int *fileVersion) const
{
    // Reset first, so every Unknown result leaves 0.
    if (fileVersion)
        *fileVersion = 0;
    // A missing key reads as an empty string, which only matches the empty configuration.
    if (metadata.value(TDWStoreMetadataKeys::Configuration).toString() != configuration)
        return TDWStoreLayoutState::Unknown;
    const int current = layoutVersion(configuration);
    const QString hash = metadata.value(TDWStoreMetadataKeys::VersionHash).toString();
    int version = 0;
    if (metadata.contains(TDWStoreMetadataKeys::LayoutVersion)) {
        bool ok = false;
        version = metadata.value(TDWStoreMetadataKeys::LayoutVersion).toInt(&ok);
        if (!ok || version < 1)
            return TDWStoreLayoutState::Unknown;
        // A later number than ours: whatever its hash, this program cannot know that layout.
        if (version > current) {
            if (fileVersion)
                *fileVersion = version;
            return TDWStoreLayoutState::Newer;
        }
        // A number we know must come with that layout's own hash, otherwise the file is not one we
        // can read.
        if (versionHashOfLayout(configuration, version) != hash)
            return TDWStoreLayoutState::Unknown;
    } else {
        // Written before layouts were numbered: told by the hash alone.
        for (int candidate = 1; candidate <= current && version == 0; ++candidate)
            if (versionHashOfLayout(configuration, candidate) == hash)
                version = candidate;
        if (version == 0)
            return TDWStoreLayoutState::Unknown;
    }
    if (fileVersion)
        *fileVersion = version;
    // Example: earlier h1 and h2, current 3, and a file with hash h2 and no number gives version 2
    // and Older; a file numbered 5 gives Newer with fileVersion 5.
    return version == current ? TDWStoreLayoutState::Current : TDWStoreLayoutState::Older;
}

bool TDWManagedObjectModel::validate(TDWError *error) const
{
    // Sets the error and returns false so each check can end with one return; the first failure
    // stops validation.
    auto fail = [error](const QString &text) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidModel, text));
        return false;
    };
    QSet<QString> entityNames;
    for (const auto &entity : m_entities) {
        // Names starting with "sqlite_" are reserved by SQLite for its own tables; both prefixes
        // are refused regardless of case.
        if (!isValidName(entity->name()) || entity->name().startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
            || entity->name().startsWith(QLatin1String("tdw_"), Qt::CaseInsensitive))
            return fail(QStringLiteral("Invalid entity name \"%1\"").arg(entity->name()));
        // Duplicates are found by exact, case-sensitive comparison.
        if (entityNames.contains(entity->name()))
            return fail(QStringLiteral("Duplicate entity \"%1\"").arg(entity->name()));
        entityNames.insert(entity->name());
    }
    for (auto it = m_earlierLayouts.constBegin(); it != m_earlierLayouts.constEnd(); ++it) {
        // hasConfiguration accepts the empty name, so it is refused here separately.
        if (!hasConfiguration(it.key()) || it.key().isEmpty())
            return fail(QStringLiteral("Earlier layouts of unknown configuration \"%1\"").arg(it.key()));
        // Seeding with the current hash also refuses an earlier layout whose hash equals the
        // current one.
        QSet<QString> hashes{versionHash(it.key())};
        for (const EarlierLayout &layout : it.value()) {
            // Two layouts with one hash could not be told apart by files written before numbering.
            if (hashes.contains(layout.versionHash) || !layout.step.apply)
                return fail(QStringLiteral("Earlier layout %1 of \"%2\" repeats a hash or has no step").arg(layout.versionHash, it.key()));
            hashes.insert(layout.versionHash);
        }
    }
    for (const auto &entity : m_entities) {
        QSet<QString> keys;
        // Attributes and relationships share one set of keys, so an attribute and a relationship
        // of one entity cannot share a name.
        auto addKey = [&](const QString &key) {
            if (!isValidName(key))
                return fail(QStringLiteral("Invalid property name \"%1.%2\"").arg(entity->name(), key));
            if (keys.contains(key))
                return fail(QStringLiteral("Duplicate property \"%1.%2\"").arg(entity->name(), key));
            keys.insert(key);
            return true;
        };
        for (const TDWAttributeDescription &attribute : entity->attributes()) {
            if (!addKey(attribute.name))
                return false;
            // Case-insensitive keys are only allowed on string attributes.
            if (attribute.options.caseInsensitiveKey && attribute.type != TDWAttributeType::String)
                return fail(QStringLiteral("Case-insensitive key on non-string \"%1.%2\"").arg(entity->name(), attribute.name));
        }
        for (const TDWRelationshipDescription &relationship : entity->relationships()) {
            if (!addKey(relationship.name))
                return false;
            // Written as this->entity because the loop variable named entity hides the member
            // function.
            const TDWEntityDescription *destination = this->entity(relationship.destinationEntity);
            if (!destination)
                return fail(QStringLiteral("Unknown destination of \"%1.%2\"").arg(entity->name(), relationship.name));
            // A row only points at rows of its own store, so every store that can hold
            // the source must be able to hold the destination as well.
            for (const QString &configuration : entity->configurations())
                if (!destination->belongsToConfiguration(configuration))
                    return fail(QStringLiteral("\"%1.%2\" crosses configurations").arg(entity->name(), relationship.name));
            // A relationship without an inverse is allowed only when it is to-one.
            if (relationship.inverseName.isEmpty()) {
                if (relationship.toMany)
                    return fail(QStringLiteral("To-many \"%1.%2\" needs a to-one inverse").arg(entity->name(), relationship.name));
                continue;
            }
            const TDWRelationshipDescription *inverse = destination->relationship(relationship.inverseName);
            // The inverse must name this relationship back and have this entity as its
            // destination.
            if (!inverse || inverse->inverseName != relationship.name || inverse->destinationEntity != entity->name())
                return fail(QStringLiteral("Inverse of \"%1.%2\" does not match").arg(entity->name(), relationship.name));
            if (inverse->toMany == relationship.toMany)
                return fail(QStringLiteral("\"%1.%2\" and its inverse must be one to-one and one to-many")
                                .arg(entity->name(), relationship.name));
        }
        // A copy, so the conditional indexes' keys go through the same checks as plain indexes.
        QList<QStringList> indexes = entity->indexes();
        for (const auto &[keys, setKey] : entity->indexesWhereSet()) {
            if (!entity->attribute(setKey))
                return fail(QStringLiteral("Index condition \"%1.%2\" is not an attribute").arg(entity->name(), setKey));
            indexes.append(keys);
        }
        for (const QStringList &index : std::as_const(indexes)) {
            if (index.isEmpty())
                return fail(QStringLiteral("Empty index on \"%1\"").arg(entity->name()));
            // Example: "title[c] DESC" loses " DESC", then "[c]", leaving "title", which must be a
            // case-insensitive attribute. " DESC" is stripped first because it comes last in the
            // key.
            for (QString key : index) {
                if (key.endsWith(QLatin1String(" DESC")))
                    key.chop(5);
                if (key == QLatin1String("pk"))
                    continue;
                const bool folded = key.endsWith(QLatin1String("[c]"));
                if (folded)
                    key.chop(3);
                const TDWAttributeDescription *attribute = entity->attribute(key);
                const TDWRelationshipDescription *relationship = entity->relationship(key);
                // A key must be a stored column: an attribute or a to-one relationship, never a
                // to-many one.
                if ((!attribute && !(relationship && !relationship->toMany))
                    || (folded && !(attribute && attribute->options.caseInsensitiveKey)))
                    return fail(QStringLiteral("Index key \"%1.%2\" is not a stored key").arg(entity->name(), key));
            }
        }
    }
    return true;
}
