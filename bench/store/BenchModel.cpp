/*
 * Builds the bench's object model and hands it out in two layouts. The model has Doc items with a
 * cascade-deleting to-many of DocRev revisions, plus indexes for date lookups and title pages.
 * model() builds layout 1 once and shares it. laterModel() builds layout 2 on every call: it adds
 * two DocRev attributes and records layout 1's version hash as the earlier layout to migrate from.
 * Layout 2 gets that hash by recursively building layout 1, so both layouts share every definition
 * outside the layout-2 block.
 */
#include "BenchModel.h"

namespace benchmodel {

namespace {

// layout 1 gives the base model; any layout of 2 or more also adds the migration step, and rebuild
// only matters there, where it is copied into that step.
std::shared_ptr<const TDWManagedObjectModel> build(int layout, bool rebuild)
{
    auto model = std::make_shared<TDWManagedObjectModel>(QStringLiteral("bench1"));
    const QStringList configuration{Configuration};
    model->addEntity(QStringLiteral("Doc"), configuration)
        .addAttribute(QStringLiteral("service"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("accountUsername"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("docId"), TDWAttributeType::String, {.indexed = true})
        .addAttribute(QStringLiteral("docType"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("docTypeLabel"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("dirPath"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("deleted"), TDWAttributeType::Boolean, {.defaultValue = false})
        .addAttribute(QStringLiteral("insertDate"), TDWAttributeType::Date)
        .addAttribute(QStringLiteral("modifiedDate"), TDWAttributeType::Date)
        .addToMany(QStringLiteral("docRevs"), QStringLiteral("DocRev"), QStringLiteral("doc"), TDWDeleteRule::Cascade);
    // A reference to the DocRev description is kept so the layout-2 block can add attributes to
    // the same entity after the chain ends.
    TDWEntityDescription &docRev = model->addEntity(QStringLiteral("DocRev"), configuration)
        .addAttribute(QStringLiteral("title"), TDWAttributeType::String, {.caseInsensitiveKey = true})
        .addAttribute(QStringLiteral("sortTitle"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("filePath"), TDWAttributeType::String)
        .addAttribute(QStringLiteral("exportStatus"), TDWAttributeType::Integer)
        .addAttribute(QStringLiteral("firstSeenDate"), TDWAttributeType::Date)
        .addAttribute(QStringLiteral("lastSeenDate"), TDWAttributeType::Date)
        .addAttribute(QStringLiteral("obsoletedDate"), TDWAttributeType::Date)
        .addAttribute(QStringLiteral("lastModifiedDate"), TDWAttributeType::Date)
        .addAttribute(QStringLiteral("latest"), TDWAttributeType::Boolean)
        .addAttribute(QStringLiteral("insertDate"), TDWAttributeType::Date)
        .addAttribute(QStringLiteral("modifiedDate"), TDWAttributeType::Date)
        .addToOne(QStringLiteral("doc"), QStringLiteral("Doc"), QStringLiteral("docRevs"))
        // The latest revision of an item at a date.
        .addIndex({QStringLiteral("doc"), QStringLiteral("firstSeenDate")})
        // Pages sorted by title: in fetch order (ties by row id), with the validity dates
        // along so that skipped rows need no table lookup.
        .addIndex({QStringLiteral("title[c]"), QStringLiteral("pk"), QStringLiteral("firstSeenDate"), QStringLiteral("obsoletedDate")});
    // note gets a default so rows written under layout 1 have a value, and label is a
    // case-insensitive key like title.
    if (layout >= 2) {
        docRev.addAttribute(QStringLiteral("note"), TDWAttributeType::String, {.defaultValue = QStringLiteral("none")})
            .addAttribute(QStringLiteral("label"), TDWAttributeType::String, {.caseInsensitiveKey = true});
        // The step names exactly the two attributes added just above.
        TDWStoreLayoutStep step = TDWStoreLayoutStep::addingAttributes(QStringLiteral("DocRev"), {QStringLiteral("note"), QStringLiteral("label")});
        step.rebuild = rebuild;
        // The earlier layout's hash comes from a freshly built layout-1 model with rebuild false,
        // not from the shared model().
        model->addEarlierLayout(Configuration, build(1, false)->versionHash(Configuration), step);
    }
    // finalize runs after all entities, indexes and earlier layouts are added; qFatal aborts on
    // failure, so callers never receive an unfinished model.
    if (!model->finalize(nullptr))
        qFatal("The bench's finalize failed");
    return model;
}

} // namespace

std::shared_ptr<const TDWManagedObjectModel> model()
{
    // A function-local static is initialized once, even with concurrent first calls, so every
    // caller shares one layout-1 model.
    static const std::shared_ptr<const TDWManagedObjectModel> shared = build(1, false);
    return shared;
}

std::shared_ptr<const TDWManagedObjectModel> laterModel(bool rebuild)
{
    // Not cached: each call returns a new model, since rebuild can differ between calls.
    return build(2, rebuild);
}

} // namespace benchmodel
