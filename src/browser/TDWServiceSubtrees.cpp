/*
 * Adds one service's section to the source tree: a heading, fixed entries whose predicates select
 * that service's revisions, and entries built from the groups, lists, folders, albums or tags
 * found in the account's store for that service. addSection sets the service and store that every
 * other method reads, so it must run first. Each add method reads the builder's options, context
 * and snapshot date. Predicates come in two shapes: with a valid snapshot date they compare
 * firstSeenDate and obsoletedDate with it, otherwise they test the latest, deleted and
 * assocCurrent flags. Without a store, only the fixed entries are added.
 */
#include "browser/TDWServiceSubtrees.h"

#include "browser/TDWNodePredicates.h"
#include "browser/TDWSourceTreeBuilder.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    // Titles are looked up under TDWSourceViewController's translation context, the same one
    // TDWSourceTreeBuilder uses.
    return QCoreApplication::translate("TDWSourceViewController", text);
}

const QString ContactIcon = QStringLiteral("vcf");
const QString CalendarIcon = QStringLiteral("ics");
const QString DocumentsIcon = QStringLiteral("ToolbarDocumentsFolderIcon");
const QString FolderIcon = QStringLiteral("folder");
const QString ReaderIcon = QStringLiteral("reader");
const QString BookmarkIcon = QStringLiteral("BookmarkIcon");
const QString TagIcon = QStringLiteral("tag");

// Builds predicate arguments in placeholder order: head, then the date repeated times times, then
// tail. For example, repeated({"contact"}, s, 4, {g}) gives contact, s, s, s, s, g.
QVariantList repeated(const QVariantList &head, const QDateTime &s, int times, const QVariantList &tail = {})
{
    QVariantList arguments = head;
    for (int i = 0; i < times; ++i)
        arguments << s;
    return arguments + tail;
}

} // namespace

TDWServiceSubtrees::TDWServiceSubtrees(TDWSourceTreeBuilder &builder)
    : m_builder(builder)
{
}

void TDWServiceSubtrees::addSection(const QString &service, QList<TDWTreeNode::Ptr> &headings)
{
    // The add methods read the service and store from these members rather than taking them as
    // arguments.
    m_service = service;
    // This is null when the builder has no store manager or no user name; the add methods then
    // stop after their fixed entries.
    m_store = m_builder.storeFor(service);
    TDWTreeNode::Ptr heading;
    if (service == TDWServiceIds::Contacts) {
        heading = TDWTreeNode::heading(tr("CONTACTS"));
        addContacts(heading);
    } else if (service == TDWServiceIds::Calendar) {
        heading = TDWTreeNode::heading(tr("CALENDARS"));
        addCalendars(heading);
    } else if (service == TDWServiceIds::Tasks) {
        heading = TDWTreeNode::heading(tr("TASKS"));
        addTaskLists(heading);
    } else if (service == TDWServiceIds::Docs) {
        heading = TDWTreeNode::heading(tr("DRIVE"));
        addDrive(heading);
    } else if (service == TDWServiceIds::Reader) {
        heading = TDWTreeNode::heading(tr("READER"));
        addReader(heading);
    } else if (service == TDWServiceIds::PicasaWeb) {
        heading = TDWTreeNode::heading(tr("PICASA WEB ALBUMS"));
        addPicasa(heading);
    } else {
        // Any other service adds no heading and leaves the context untouched.
        return;
    }
    headings.append(heading);
    // The builder's context is reset once this section's fetches are done, before the next section
    // uses it.
    m_builder.moc().reset();
}

TDWPredicate TDWServiceSubtrees::current(const QString &format, const QVariantList &arguments) const
{
    // Most fixed entries' filters pass through here, so they follow the options' snapshot date
    // alike.
    return TDWNodePredicates::currentListPredicateFor(TDWNodePredicates::predicate(format, arguments), m_builder.options().snapshotDate);
}

TDWTreeNode::Ptr TDWServiceSubtrees::addFixed(const TDWTreeNode::Ptr &heading, const char *title, const QString &iconName,
                                              const TDWPredicate &predicate, bool indent, qint64 tag)
{
    // The untranslated title doubles as the entry's persistent key, so the key is the same in
    // every language.
    return TDWTreeNode::addLeaf(heading, tr(title), QString::fromLatin1(title), iconName, m_service, indent, predicate, m_store, tag);
}

void TDWServiceSubtrees::addGroupEntries(const TDWTreeNode::Ptr &heading, const Revisions &groups, const QString &iconName, bool indent,
                                         qint64 tag, const QString &what)
{
    // A failed fetch, an empty optional, gives the failure leaf instead of silently dropping the
    // entries; an empty list adds nothing.
    if (!groups) {
        TDWSourceTreeBuilder::addLoadFailure(heading, m_service, what);
        return;
    }
    for (const TDWDocRev::Ptr &group : *groups) {
        const TDWDoc::Ptr doc = group->doc();
        // Revisions whose item is gone are skipped.
        if (!doc)
            continue;
        // The key comes from the item's docId, so it survives a rename of the group. The filter
        // lists the item's children as they stand at the snapshot date.
        TDWTreeNode::addLeaf(heading, group->title(), TDWSourceTreeBuilder::keyForDocId(doc->docId()), iconName, m_service, indent,
                             TDWNodePredicates::currentChildOfParentPredicate(doc->objectID(), m_builder.options().snapshotDate), m_store, tag);
    }
}

void TDWServiceSubtrees::addContacts(const TDWTreeNode::Ptr &heading)
{
    const QDateTime &s = m_builder.options().snapshotDate;
    addFixed(heading, "All Contacts", ContactIcon, current(QStringLiteral("doc.docType = %@"), {QStringLiteral("contact")}));
    addFixed(heading, "My Contacts", ContactIcon, myContactsPredicate());
    // Group entries need both the account and the store; without either, only the two fixed
    // entries are shown.
    if (!TDWAccount::byUsername(m_builder.options().username, m_builder.moc(), nullptr) || !m_store)
        return;
    // No error is collected here; a failed fetch still logs through addLoadFailure, but without
    // the store's description.
    addGroupEntries(heading, TDWDocRev::userContactGroupsForStore(m_store, s, m_builder.moc(), nullptr), ContactIcon, false, TDWTreeNode::NoTag,
                    QStringLiteral("the contact groups"));
}

TDWPredicate TDWServiceSubtrees::myContactsPredicate() const
{
    const QDateTime &s = m_builder.options().snapshotDate;
    // Google's system group 6, whatever the user in its URL.
    const QString myContacts = QStringLiteral("http://%1/m8/feeds/groups/*/base/6").arg(TDWDocRev::GoogleWebHost);
    // The groups found first: only their links are read, by the index on the
    // links' parent, instead of every link looking up its group's id. When they
    // cannot be read, each link tests its group's id.
    QString groupTest = QStringLiteral("$x.parentDoc.docId like %@");
    // By default each link matches its group's docId by pattern; this is used when there is no
    // store or the fetch fails.
    QVariant groupArgument = myContacts;
    if (m_store) {
        TDWError error;
        // Finds the system group's items by their docId pattern in this store; their object IDs
        // become the argument of an in test.
        const auto groups =
            TDWEntityFetch(m_builder.moc(), QStringLiteral("Doc")).where(QStringLiteral("docId like %@"), {myContacts}).in(m_store).objectIDs(&error);
        // An empty result still switches to the in test, which then matches no link.
        if (groups) {
            QVariantList found;
            for (const TDWManagedObjectID &group : *groups)
                found << TDWNodePredicates::objectArgument(group);
            groupTest = QStringLiteral("$x.parentDoc in %@");
            groupArgument = found;
        } else {
            tdwLog(QStringLiteral("ERROR: Unable to find the system contact group: %1").arg(error.description()));
        }
    }
    // At a snapshot, both the contact revision and its link must span the date. The arguments are
    // therefore contact, four dates (two for the revision, two for the link), and last the group
    // test's argument, which %1 places at the end of the format.
    if (s.isValid())
        return TDWNodePredicates::predicate(
            QStringLiteral("doc.docType = %@ and firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and "
                           "subquery(doc.parentDocs, $x, $x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@) and %1).@count != 0")
                .arg(groupTest),
            repeated({QStringLiteral("contact")}, s, 4, {groupArgument}));
    // Without a date, a contact needs its latest revision, an undeleted item and a current link to
    // the group.
    return TDWNodePredicates::predicate(
        QStringLiteral("doc.docType = %@ and latest = 1 and doc.deleted = 0 and subquery(doc.parentDocs, $x, $x.assocCurrent = 1 and %1).@count != 0")
            .arg(groupTest),
        {QStringLiteral("contact"), groupArgument});
}

void TDWServiceSubtrees::addCalendars(const TDWTreeNode::Ptr &heading)
{
    const TDWSourceTreeOptions &options = m_builder.options();
    addFixed(heading, "My calendars", CalendarIcon, current(QStringLiteral("ownerEmail = doc.accountUsername")));
    const TDWPredicate others = current(QStringLiteral("(ownerEmail != doc.accountUsername) or (ownerEmail == nil)"));
    // Without a snapshot, Other calendars is shown unless the access level is 1.
    bool showOthers = options.calendarAccessLevel != 1;
    // At a snapshot, the entry is shown only if the store holds a revision matching it at that
    // date; without a store the count is 0 and the entry is hidden.
    if (options.snapshotDate.isValid()) {
        TDWError error;
        const qint64 count = m_store ? TDWEntityFetch(m_builder.moc(), QStringLiteral("DocRev")).where(others).in(m_store).count(&error) : 0;
        if (count == TDWManagedObjectContext::NotFound)
            tdwLog(QStringLiteral("ERROR: Unable to determine if there are shared calendars for this snapshot: %1").arg(error.description()));
        showOthers = count != 0;
    }
    if (showOthers)
        addFixed(heading, "Other calendars", CalendarIcon, others);
}

void TDWServiceSubtrees::addTaskLists(const TDWTreeNode::Ptr &heading)
{
    const QString taskList = QStringLiteral("tasklist");
    addFixed(heading, "All task lists", CalendarIcon, current(QStringLiteral("doc.docType = %@"), {taskList}));
    if (!m_store)
        return;
    TDWError error;
    const Revisions lists = TDWDocRev::byDocType(taskList, m_store, m_builder.options().snapshotDate, m_builder.moc(), &error);
    // A failed fetch adds the failure leaf after All task lists.
    if (!lists) {
        TDWSourceTreeBuilder::addLoadFailure(heading, m_service, QStringLiteral("the task lists"));
        return;
    }
    // Each list on its own, its file's to-dos in the preview.
    for (const TDWDocRev::Ptr &list : *lists) {
        const TDWDoc::Ptr doc = list->doc();
        if (!doc)
            continue;
        // Each list's filter selects the revisions of the list's own item, not of its children,
        // unlike addGroupEntries; the entries are indented.
        TDWTreeNode::addLeaf(heading, list->title(), TDWSourceTreeBuilder::keyForDocId(doc->docId()), CalendarIcon, m_service, true,
                             current(QStringLiteral("doc = %@"), {TDWNodePredicates::objectArgument(doc->objectID())}), m_store);
    }
}

void TDWServiceSubtrees::addDrive(const TDWTreeNode::Ptr &heading)
{
    // Drive's All items leaves folders out.
    addFixed(heading, "All items", DocumentsIcon, current(QStringLiteral("doc.docType != %@"), {QStringLiteral("folder")}));
    // Unlike contacts, a missing account or store is logged here before returning.
    if (!TDWAccount::byUsername(m_builder.options().username, m_builder.moc(), nullptr) || !m_store) {
        tdwLog(QStringLiteral("ERROR: No account found with username in TDWSourceViewController addDocsNodeTo:"));
        return;
    }
    addGroupEntries(heading, TDWDocRev::topLevelDocsCollectionsByStore(m_store, m_builder.options().snapshotDate, m_builder.moc(), nullptr),
                    FolderIcon, true, TDWTreeNode::NoTag, QStringLiteral("the Drive folders"));
}

void TDWServiceSubtrees::addReader(const TDWTreeNode::Ptr &heading)
{
    const TDWSourceTreeOptions &options = m_builder.options();
    const QDateTime &s = options.snapshotDate;
    const QString subscription = QStringLiteral("subscription");
    const QString readerTag = QStringLiteral("readertag");
    // At a snapshot, this matches a subscription with no parent link spanning the date, or a
    // reader tag with a child link spanning it. The arguments follow the placeholders:
    // subscription, four dates, readertag, four dates.
    const TDWPredicate subscriptions =
        s.isValid()
            ? TDWNodePredicates::predicate(
                  QStringLiteral("(doc.docType = %@ and firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.parentDocs, $x, "
                                 "$x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count = 0) or (doc.docType = %@ and "
                                 "firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.childDocs, $x, "
                                 "$x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count != 0)"),
                  repeated(repeated({subscription}, s, 4, {readerTag}), s, 4))
            : TDWNodePredicates::predicate(
                  QStringLiteral("((doc.docType = %@ and doc.deleted = 0 and latest = 1 and subquery(doc.parentDocs, $x, $x.assocCurrent = 1).@count = 0)) "
                                 "or (doc.docType = %@ and doc.deleted = 0 and latest = 1 and subquery(doc.childDocs, $x, $x.assocCurrent = 1).@count != 0)"),
                  {subscription, readerTag});
    // Unlike the other Reader entries, Subscriptions is indented; each Reader entry carries its
    // own tag.
    addFixed(heading, "Subscriptions", ReaderIcon, subscriptions, true, TDWTreeNode::Subscriptions);
    const QString bookmark = QStringLiteral("bookmark");
    addFixed(heading, "Starred Articles", BookmarkIcon, current(QStringLiteral("doc.docType = %@ and starred = 1"), {bookmark}), false,
             TDWTreeNode::StarredArticles);
    addFixed(heading, "Shared Articles", BookmarkIcon, current(QStringLiteral("doc.docType = %@ and shared = 1"), {bookmark}), false,
             TDWTreeNode::SharedArticles);
    addFixed(heading, "Liked Articles", BookmarkIcon, current(QStringLiteral("doc.docType = %@ and liked = 1"), {bookmark}), false,
             TDWTreeNode::LikedArticles);
    if (!m_store)
        return;
    const QString articleTag = QStringLiteral("articletag");
    // Article tags of this account that have at least one child in the shown state, one entry
    // each.
    TDWEntityFetch fetch(m_builder.moc(), QStringLiteral("DocRev"));
    if (s.isValid())
        fetch.where(QStringLiteral("doc.accountUsername = %@ and doc.docType = %@ and firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) "
                                   "and subquery(doc.childDocs, $x, $x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count != 0"),
                    repeated({options.username, articleTag}, s, 4));
    else
        fetch.where(QStringLiteral("doc.accountUsername = %@ and doc.docType = %@ and doc.deleted = 0 and latest = 1 and "
                                   "subquery(doc.childDocs, $x, $x.assocCurrent = 1).@count != 0"),
                    {options.username, articleTag});
    TDWError error;
    // The sort by title ignores case, so the tag entries appear alphabetically.
    const auto tags = fetch.in(m_store).sortedBy({TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)}).objects<TDWDocRev>(&error);
    // The failure is logged here with its description, and addGroupEntries then adds the failure
    // leaf as well.
    if (!tags)
        tdwLog(QStringLiteral("ERROR: Unable to find tags: %1").arg(error.description()));
    addGroupEntries(heading, tags, TagIcon, false, TDWTreeNode::ArticleTag, QStringLiteral("the Reader tags"));
}

void TDWServiceSubtrees::addPicasa(const TDWTreeNode::Ptr &heading)
{
    const QDateTime &s = m_builder.options().snapshotDate;
    addFixed(heading, "All photos", DocumentsIcon, current(QStringLiteral("doc.docType = %@"), {QStringLiteral("photo")}));
    if (!m_store)
        return;
    // Albums come first, then Picasa tags, both indented; each gets its own failure leaf when its
    // fetch fails.
    addGroupEntries(heading, TDWDocRev::byDocType(QStringLiteral("album"), m_store, s, m_builder.moc(), nullptr), FolderIcon, true,
                    TDWTreeNode::NoTag, QStringLiteral("the albums"));
    addGroupEntries(heading, TDWDocRev::byDocType(QStringLiteral("tag"), m_store, s, m_builder.moc(), nullptr), TagIcon, true, TDWTreeNode::NoTag,
                    QStringLiteral("the Picasa tags"));
}
