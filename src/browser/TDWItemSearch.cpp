/*
 * Builds the search field's predicates as format strings with "%@" arguments, filled in order. A
 * text search matches title or who. At a snapshot date, it keeps revisions that existed then and
 * were not yet superseded. A "label:" search first resolves the matching mail folders into object
 * arguments and filters items whose mail links point at them. If the folders cannot be read, it
 * falls back to testing each link's folder path. predicateForSearch then ANDs the match with an
 * exclusion of the grouping doc types.
 */
#include "browser/TDWItemSearch.h"

#include "browser/TDWNodePredicates.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"

namespace {

const QString LabelPrefix = QStringLiteral("label:");

TDWPredicate textPredicate(const QString &text, const QDateTime &s)
{
    using TDWNodePredicates::predicate;
    // An invalid date means the current state: only the latest revision of each item is tested.
    if (!s.isValid())
        return predicate(QStringLiteral("latest = 1 and ((title contains[cd] %@) or (who contains[cd] %@))"), {text, text});
    // A revision obsoleted by s still matches when no revision of its doc was first seen between
    // its obsoletion and s. This keeps items deleted by that date in the results.
    return predicate(QStringLiteral("((title contains[cd] %@) or (who contains[cd] %@)) and firstSeenDate <= %@ and (obsoletedDate = nil or "
                                    "obsoletedDate > %@ or subquery(doc.docRevs, $x, $x.firstSeenDate >= obsoletedDate and $x.firstSeenDate <= %@).@count = 0)"),
                     {text, text, s, s, s});
}

// The account's mail folders whose path is the label or matches it as a
// pattern, in any case and with any accents, as they stood at the date (or
// now), as predicate arguments; none when they cannot be read.
std::optional<QVariantList> foldersNamed(const TDWEngineContext &engine, const QString &label, const QDateTime &s, const QString &username)
{
    using TDWNodePredicates::predicate;
    const QList<TDWPersistentStorePtr> stores = engine.masterStore().storeMgr()->allAccountServiceStoresForAccountUsername(username);
    // No stores gives an empty list rather than nullopt. The label predicate then tests "in" an
    // empty list and matches nothing, without the fallback.
    if (stores.isEmpty())
        return QVariantList();
    const auto moc = engine.masterStore().newMoc();
    // nullopt sends the caller to the per-link fallback predicate.
    if (!moc)
        return std::nullopt;
    // "=[cd]" matches the path exactly, ignoring case and diacritics; "like[cd]" lets "*" and "?"
    // act as wildcards, so the label is passed twice.
    const TDWPredicate named = predicate(QStringLiteral("(folderPath =[cd] %@ or folderPath like[cd] %@) and accountUsername = %@"), {label, label, username});
    // Without a date, only folders flagged current are taken.
    const TDWPredicate valid = s.isValid() ? predicate(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)"), {s, s})
                                           : predicate(QStringLiteral("current = 1"));
    TDWError error;
    const auto folders = TDWEntityFetch(*moc, QStringLiteral("MailFolder")).where(TDWPredicate::andPredicate({named, valid})).in(stores).objects(&error);
    if (!folders) {
        tdwLog(QStringLiteral("ERROR: Unable to find the mail folders of the label %1: %2").arg(label, error.description()));
        return std::nullopt;
    }
    QVariantList arguments;
    for (const TDWManagedObjectPtr &folder : *folders)
        arguments << TDWNodePredicates::objectArgument(folder->objectID());
    // The arguments hold object ids only, so the fetched folders can be dropped before returning.
    moc->reset();
    return arguments;
}

} // namespace

namespace TDWItemSearch {

bool isLabelSearch(const QString &text)
{
    // The prefix test is case-sensitive. "label:" alone is not a label search: predicateForSearch
    // sends it to the text search as the literal "label:", while "label:a" searches label "a".
    return text.startsWith(LabelPrefix) && text.size() > LabelPrefix.size();
}

QStringList groupingDocTypes(const TDWEngineContext &engine)
{
    QStringList types;
    // Order follows the service table; an entry whose id is missing adds an empty string.
    for (const QVariant &config : engine.serviceTable().docTypeConfigs()) {
        const QVariantMap docType = config.toMap();
        if (docType.value(QStringLiteral("isGrouping")).toBool())
            types << docType.value(QStringLiteral("id")).toString();
    }
    return types;
}

TDWPredicate predicateForLabelIdentifier(const TDWEngineContext &engine, const QString &text, const QDateTime &s, const QString &username)
{
    using TDWNodePredicates::predicate;
    const QString label = text.mid(LabelPrefix.size());
    if (const std::optional<QVariantList> found = foldersNamed(engine, label, s, username)) {
        const QVariant folders(*found);
        // The folders found first: only their links are read, by the index on the
        // links' folder, instead of every link looking up its folder's path.
        if (!s.isValid())
            return predicate(QStringLiteral("latest = 1 and doc.deleted = 0 and subquery(doc.mailItems, $x, $x.mailFolder in %@ and $x.current = 1).@count != 0"),
                             {folders});
        // At a date, the revision and its link to the folder must both have been valid at s.
        return predicate(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.mailItems, $x, "
                                        "$x.mailFolder in %@ and $x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count != 0"),
                         {s, s, folders, s, s});
    }
    // The folders could not be read on their own: each link tests its folder.
    if (!s.isValid())
        return predicate(QStringLiteral("latest = 1 and doc.deleted = 0 and subquery(doc.mailItems, $x, ($x.mailFolder.folderPath =[cd] %@ or "
                                        "$x.mailFolder.folderPath like[cd] %@) and $x.mailFolder.accountUsername = %@ and $x.mailFolder.current = 1 "
                                        "and $x.current = 1).@count != 0"),
                         {label, label, username});
    // Nine arguments, in the order of the placeholders: the revision's dates, the path twice, the
    // user, the folder's dates, then the link's dates.
    return predicate(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.mailItems, $x, "
                                    "($x.mailFolder.folderPath =[cd] %@ or $x.mailFolder.folderPath like[cd] %@) and $x.mailFolder.accountUsername = %@ "
                                    "and $x.mailFolder.firstSeenDate <= %@ and ($x.mailFolder.obsoletedDate = nil or $x.mailFolder.obsoletedDate > %@) "
                                    "and $x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count != 0"),
                     {s, s, label, label, username, s, s, s, s});
}

TDWPredicate predicateForSearch(const TDWEngineContext &engine, const QString &text, const QDateTime &s, const QString &username)
{
    // A label search takes the same path as predicateForLabelIdentifier; any other text goes to
    // the title/who search.
    const TDWPredicate matching = isLabelSearch(text) ? predicateForLabelIdentifier(engine, text, s, username) : textPredicate(text, s);
    // One test of the item's type against the list (an item without a type
    // passes), not one per grouping type: each reads the item's row.
    QVariantList grouping;
    // With no grouping types the list is empty and the "not in" test excludes nothing.
    for (const QString &docType : groupingDocTypes(engine))
        grouping << docType;
    return TDWPredicate::andPredicate({matching, TDWNodePredicates::predicate(QStringLiteral("not (doc.docType in %@)"), {QVariant(grouping)})});
}

} // namespace TDWItemSearch
