/*
 * Builds the source tree's headings for one account, using its store manager and a context of its
 * own. build() first decides which services are shown, then hands each one to TDWMailSubtree or
 * TDWServiceSubtrees. Those read back the builder's options, context and storeFor(). When asked
 * for, a DELETED heading follows, with leaves for the shown services. Static helpers give the
 * subtrees the failure leaf and the encoded entry keys.
 */
#include "browser/TDWSourceTreeBuilder.h"

#include "browser/TDWMailSubtree.h"
#include "browser/TDWNodePredicates.h"
#include "browser/TDWServiceSubtrees.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWUrlEncoding.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWSourceViewController", text);
}

// The DELETED entries, each shown when its service is.
struct DeletedEntry
{
    const char *title;
    const QString &service;
    const char *icon;
    // format and docType go together; when both are null, the leaf passes every deleted revision
    // of its service.
    const char *format;
    const char *docType;
};

// Reader has two entries; an entry whose service is not shown gets no leaf.
const DeletedEntry DeletedEntries[] = {
    {"Messages", TDWServiceIds::Mail, "mbox", nullptr, nullptr},
    {"Contacts", TDWServiceIds::Contacts, "vcf", "doc.docType = %@", "contact"},
    {"Calendars", TDWServiceIds::Calendar, "ics", nullptr, nullptr},
    {"Task lists", TDWServiceIds::Tasks, "ics", nullptr, nullptr},
    {"Drive", TDWServiceIds::Docs, "ToolbarDocumentsFolderIcon", "doc.docType != %@", "folder"},
    {"Subscriptions", TDWServiceIds::Reader, "reader", "doc.docType = %@", "subscription"},
    {"Bookmarks", TDWServiceIds::Reader, "BookmarkIcon", "doc.docType = %@", "bookmark"},
};

} // namespace

TDWSourceTreeBuilder::TDWSourceTreeBuilder(const TDWEngineContext &engine, TDWSourceTreeOptions options)
    : m_engine(engine)
    , m_storeMgr(engine.masterStore().storeMgr())
    , m_options(std::move(options))
    , m_moc(engine.masterStore().newMoc())
{
}

TDWSourceTreeBuilder::~TDWSourceTreeBuilder() = default;

QList<TDWTreeNode::Ptr> TDWSourceTreeBuilder::build()
{
    QList<TDWTreeNode::Ptr> headings;
    // Without a context or a store manager the tree is empty, and services() keeps whatever it
    // held before.
    if (!m_moc || !m_storeMgr)
        return headings;
    // Stored before the sections are built; the DELETED section uses the same set.
    m_services = shownServices(m_engine, m_options.username, m_options.snapshotDate, *m_moc);
    const QSet<QString> &services = m_services;
    // The tree's own order, not the service table's: Drive comes after
    // Calendars and Tasks.
    for (const QString &service : {TDWServiceIds::Mail, TDWServiceIds::Contacts, TDWServiceIds::Calendar, TDWServiceIds::Tasks,
                                   TDWServiceIds::Docs, TDWServiceIds::Reader, TDWServiceIds::PicasaWeb}) {
        if (!services.contains(service))
            continue;
        // Each subtree is given the builder itself and reads the store, options and context from
        // it.
        if (service == TDWServiceIds::Mail)
            TDWMailSubtree(*this).addTo(headings);
        else
            TDWServiceSubtrees(*this).addSection(service, headings);
    }
    if (m_options.showDeleted)
        addDeletedSection(headings, services);
    m_moc->reset();
    return headings;
}

QSet<QString> TDWSourceTreeBuilder::shownServices(const TDWEngineContext &engine, const QString &username, const QDateTime &snapshotDate, TDWManagedObjectContext &moc)
{
    QSet<QString> shown;
    // An empty user name gives no services at all, not the fallback.
    if (username.isEmpty())
        return shown;
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, moc, nullptr);
    const QList<TDWServiceConfig> table = engine.serviceTable().serviceConfigs();
    if (account) {
        for (const TDWServiceConfig &config : table) {
            // At a snapshot, a service counts once its first backup iteration started no later
            // than the date; a setting with no start time never counts.
            if (snapshotDate.isValid()) {
                const auto setting = TDWAccountServiceSetting::byAccountUsername(username, config.id, moc);
                if (setting && setting->firstIterationStartTime().isValid() && setting->firstIterationStartTime() <= snapshotDate)
                    shown.insert(config.id);
            } else if (account->enabledForService(config.id) || account->lastListIterationForService(config.id)) {
                shown.insert(config.id);
            }
        }
    }
    // The fallback also covers a missing account: every service in the table not marked disabled.
    if (shown.isEmpty())
        for (const TDWServiceConfig &config : table)
            if (!config.disabled)
                shown.insert(config.id);
    moc.reset();
    return shown;
}

void TDWSourceTreeBuilder::addLoadFailure(const TDWTreeNode::Ptr &heading, const QString &service, const QString &what)
{
    tdwLog(QStringLiteral("ERROR: Unable to load %1 for the source tree").arg(what));
    // With a false predicate and no store, the leaf selects nothing; every failure leaf has the
    // key unable-to-load.
    TDWTreeNode::addLeaf(heading, tr("Unable to load items"), QStringLiteral("unable-to-load"), QString(), service, false,
                         TDWPredicate::falsePredicate(), nullptr);
}

QString TDWSourceTreeBuilder::keyForDocId(const QString &docId)
{
    // The doc: and object: prefixes keep item keys and record keys apart even when their encoded
    // text is equal.
    return QStringLiteral("doc:") + TDWUrlEncoding::stringByUrlEncoding(docId);
}

QString TDWSourceTreeBuilder::keyForObject(const TDWManagedObjectID &id)
{
    return QStringLiteral("object:") + TDWUrlEncoding::stringByUrlEncoding(id.uriRepresentation().toString());
}

TDWPersistentStorePtr TDWSourceTreeBuilder::storeFor(const QString &service) const
{
    // There is no store without a manager or a user name.
    return m_storeMgr && !m_options.username.isEmpty() ? m_storeMgr->storeForAccountUsername(m_options.username, service) : nullptr;
}

void TDWSourceTreeBuilder::addDeletedSection(QList<TDWTreeNode::Ptr> &headings, const QSet<QString> &services) const
{
    const TDWTreeNode::Ptr deleted = TDWTreeNode::heading(tr("DELETED"));
    for (const DeletedEntry &entry : DeletedEntries) {
        const QString &service = entry.service;
        if (!services.contains(service))
            continue;
        // An entry without a format passes true, so the deleted test alone decides what it shows.
        const TDWPredicate given = entry.format ? TDWNodePredicates::predicate(QString::fromLatin1(entry.format), {QString::fromLatin1(entry.docType)})
                                                : TDWPredicate::truePredicate();
        // As with the fixed entries, the untranslated title is the key; the two Reader entries
        // differ by title.
        TDWTreeNode::addLeaf(deleted, tr(entry.title), QString::fromLatin1(entry.title), QString::fromLatin1(entry.icon), service, false,
                             TDWNodePredicates::deletedPredicateFor(given, m_options.snapshotDate), storeFor(service));
    }
    // The heading is appended even when no entry qualified.
    headings.append(deleted);
}
