/*
 * Keeps, for one list page, the items its entries name and the latest revisions and current parent
 * links of the items it may change, so that processing an entry asks the store only for what
 * load() did not read. load() fills these caches in a few fetches. latestRevision(), currentLink()
 * and currentLinksNotSeenAt() answer from the caches and ask the store only for items whose rows
 * were not read. Each write through addItem(), renameItem(), setLatestRevision() or addLink() logs
 * an undo step. beginEntry() starts an entry's log, and undoEntry() rolls the caches back to where
 * that entry began.
 */
#include "services/TDWDocListPage.h"

#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"

TDWDocListPage::TDWDocListPage(TDWManagedObjectContext &moc, TDWPersistentStorePtr store)
    : m_moc(moc)
    , m_store(std::move(store))
{
}

bool TDWDocListPage::load(const QList<TDWDocEntry> &entries, TDWError *error)
{
    // Entries and children are what the page changes; an item named only as
    // a parent is linked to by key, its own revisions and links not read.
    QSet<QString> changeable;
    changeable.reserve(entries.size());
    // Example: entry A with parent P, and entry B with child C, give ids {A, P, B, C} and
    // changeable {A, B, C}; P is fetched as an item but its revisions and links are not read.
    QSet<QString> ids;
    ids.reserve(entries.size() * 2);
    for (const TDWDocEntry &entry : entries) {
        ids.insert(entry.docId());
        changeable.insert(entry.docId());
        for (const QString &parent : entry.parentFolderIds())
            ids.insert(parent);
        if (!entry.childDocId().isEmpty()) {
            ids.insert(entry.childDocId());
            changeable.insert(entry.childDocId());
        }
    }
    // An empty docId or parent id names no item, so it is not looked up.
    ids.remove(QString());
    const QStringList idList(ids.cbegin(), ids.cend());

    std::optional<QHash<QString, TDWDoc::Ptr>> items = TDWDoc::byDocIds(idList, m_store, m_moc, error);
    if (!items)
        return false;
    m_items = std::move(*items);
    // The page's items, new ones included, and their revisions and links go
    // in as the page is processed: room for them all at once.
    m_items.reserve(ids.size());
    m_revisionsKnown.reserve(ids.size());
    m_linksKnown.reserve(ids.size());
    m_latest.reserve(ids.size());
    m_links.reserve(ids.size());
    m_linksByChild.reserve(ids.size());
    const QList<TDWDoc::Ptr> known = itemsToRead(changeable);
    // With no stored item to change, the revision and link maps stay empty, and lookups for any
    // item fall back to the store.
    if (known.isEmpty())
        return true;

    // By the items themselves: the link column is indexed, where a test of
    // each revision's item id would read every latest revision of the store.
    // The items go in as one JSON array, not as a predicate of a thousand objects.
    QString docs = QStringLiteral("[");
    // Builds the array from row ids, for example "[12,40]" for two items, which json_each() turns
    // into the IN list.
    for (const TDWDoc::Ptr &doc : known) {
        if (docs.size() > 1)
            docs += QLatin1Char(',');
        docs += QString::number(doc->objectID().rowId());
    }
    docs += QLatin1Char(']');
    TDWError failure;
    const auto revisions = TDWEntityFetch(m_moc, QStringLiteral("DocRev"))
                               .whereSql(QStringLiteral("t.\"latest\" = 1 AND t.\"doc\" IN (SELECT value FROM json_each(?))"), {docs})
                               .in(m_store)
                               .objects<TDWDocRev>(&failure);
    // The failure is logged here only when the caller takes no error; otherwise the caller gets it
    // through the error.
    if (!revisions) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: Unable to locate candidateDocRev: %1").arg(failure.localizedDescription()));
        tdwSetError(error, failure);
        return false;
    }
    const auto links = TDWEntityFetch(m_moc, QStringLiteral("DocParent"))
                           .whereSql(QStringLiteral("t.\"assocCurrent\" = 1 AND t.\"doc\" IN (SELECT value FROM json_each(?))"), {docs})
                           .in(m_store)
                           .objects<TDWDocParent>(&failure);
    if (!links) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: Error in TDWDocParent currentForDoc:parent:moc: %1").arg(failure.description()));
        tdwSetError(error, failure);
        return false;
    }
    // Every item that was read is marked known even when no revision or link came back, so later
    // lookups answer null from the cache instead of querying again.
    for (const TDWDoc::Ptr &doc : known) {
        m_revisionsKnown.insert(doc.get());
        m_linksKnown.insert(doc.get());
    }
    for (const TDWDocRev::Ptr &revision : *revisions) {
        const TDWDoc::Ptr doc = revision->doc();
        // Only the first latest revision fetched for an item is kept.
        if (doc && !m_latest.contains(doc.get()))
            m_latest.insert(doc.get(), revision);
    }
    for (const TDWDocParent::Ptr &link : *links) {
        const TDWDoc::Ptr child = link->doc();
        const TDWDoc::Ptr parent = link->parentDoc();
        if (!child || !parent)
            continue;
        const LinkKey key(child.get(), parent.get());
        if (!m_links.contains(key))
            m_links.insert(key, link);
        // Every fetched link is listed under its child, including any after the first for the same
        // pair, so currentLinksNotSeenAt() sees them all.
        m_linksByChild[child.get()].append(link);
    }
    return true;
}

QList<TDWDoc::Ptr> TDWDocListPage::itemsToRead(const QSet<QString> &changeable) const
{
    // A tag's latest revision is sighted with every item in it: read once here.
    QList<TDWDoc::Ptr> read;
    read.reserve(m_items.size());
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (changeable.contains(it.key()) || it.value()->docType() == QLatin1String("tag"))
            read.append(it.value());
    return read;
}

template<class Map, class Key>
void TDWDocListPage::remember(Map &map, const Key &key)
{
    // Logs the undo step for the key's present state: reinsert the old value when there was one,
    // else remove the key. The map is captured by reference, so this is called before each write
    // to it.
    const auto found = map.constFind(key);
    if (found != map.cend())
        m_undo.append([&map, key, old = *found] { map.insert(key, old); });
    else
        m_undo.append([&map, key] { map.remove(key); });
}

void TDWDocListPage::addItem(const TDWDoc::Ptr &doc)
{
    remember(m_items, doc->docId());
    m_items.insert(doc->docId(), doc);
    // A new item has nothing stored: the (empty) maps hold all of it.
    if (doc->isInserted()) {
        m_undo.append([this, key = doc.get()] {
            m_revisionsKnown.remove(key);
            m_linksKnown.remove(key);
        });
        m_revisionsKnown.insert(doc.get());
        m_linksKnown.insert(doc.get());
    }
}

void TDWDocListPage::renameItem(const QString &oldDocId, const TDWDoc::Ptr &doc)
{
    // The old id's step is logged first, so undoEntry(), running newest first, drops the new key
    // and then restores the old one.
    remember(m_items, oldDocId);
    m_items.remove(oldDocId);
    addItem(doc);
}

TDWDocRev::Ptr TDWDocListPage::latestRevision(const TDWDoc::Ptr &doc, TDWError *error)
{
    // A known item answers from the cache, which is null when it has no latest revision. Any other
    // item is looked up in the store with a null date.
    if (m_revisionsKnown.contains(doc.get()))
        return m_latest.value(doc.get());
    TDWError failure;
    TDWDocRev::Ptr latest = TDWDocRev::latestForDoc(doc, QDateTime(), m_moc, &failure);
    // A null result with no error means the item has no latest revision; a failure also sets the
    // error.
    if (!failure.isNull()) {
        tdwSetError(error, failure);
        return nullptr;
    }
    return latest;
}

void TDWDocListPage::setLatestRevision(const TDWDoc::Ptr &doc, const TDWDocRev::Ptr &revision)
{
    remember(m_latest, static_cast<const TDWDoc *>(doc.get()));
    m_latest.insert(doc.get(), revision);
    if (!m_revisionsKnown.contains(doc.get())) {
        m_undo.append([this, key = doc.get()] { m_revisionsKnown.remove(key); });
        m_revisionsKnown.insert(doc.get());
    }
}

TDWDocParent::Ptr TDWDocListPage::currentLink(const TDWDoc::Ptr &child, const TDWDoc::Ptr &parent)
{
    // A cached link that is no longer current is treated as none, and the store is not asked.
    const TDWDocParent::Ptr known = m_links.value(LinkKey(child.get(), parent.get()));
    if (known && known->assocCurrent())
        return known;
    // Links this page made to a child outside it are in the table too.
    if (known || m_linksKnown.contains(child.get()))
        return nullptr;
    return TDWDocParent::currentForDoc(child, parent, m_moc);
}

void TDWDocListPage::addLink(const TDWDocParent::Ptr &link)
{
    const TDWDoc::Ptr child = link->doc();
    const LinkKey key(child.get(), link->parentDoc().get());
    remember(m_links, key);
    m_links.insert(key, link);
    // The child's whole list is saved before the append, so undoing restores the list without the
    // new link.
    remember(m_linksByChild, static_cast<const TDWDoc *>(child.get()));
    m_linksByChild[child.get()].append(link);
}

std::optional<QList<TDWDocParent::Ptr>> TDWDocListPage::currentLinksNotSeenAt(const TDWDoc::Ptr &child, const QDateTime &date)
{
    // An item whose links were not read is asked of the store for the date.
    if (!m_linksKnown.contains(child.get()))
        return TDWDocParent::forDoc(child, date, m_moc);
    QList<TDWDocParent::Ptr> stale;
    const auto links = m_linksByChild.constFind(child.get());
    if (links == m_linksByChild.cend())
        return stale;
    // Keeps the current links whose last sighting is at another date than the given one.
    for (const TDWDocParent::Ptr &link : *links)
        if (link->assocCurrent() && link->lastSeenDate() != date)
            stale.append(link);
    return stale;
}

void TDWDocListPage::beginEntry()
{
    // Earlier entries' steps are dropped, so they can no longer be undone.
    m_undo.clear();
}

void TDWDocListPage::undoEntry()
{
    // Newest first, so a key written twice in one entry ends at the value it had before the entry.
    for (auto it = m_undo.crbegin(); it != m_undo.crend(); ++it)
        (*it)();
    m_undo.clear();
}
