/*
 * Builds the predicates over revisions that fill the tree. Each takes a snapshot date: an invalid
 * date selects by the latest and current flags, and a valid one by the firstSeenDate/obsoletedDate
 * window around it. Every format goes through predicate(), which logs a parse failure and returns
 * a false predicate, so a broken format lists nothing. The folder and parent link predicates are
 * kept in function statics.
 */
#include "browser/TDWNodePredicates.h"

#include "platform/foundation/TDWLog.h"

namespace TDWNodePredicates {

QVariant dateArgument(const QDateTime &date)
{
    return date;
}

QVariant objectArgument(const TDWManagedObjectID &id)
{
    return QVariant::fromValue(id.predicateObjectRef());
}

TDWPredicate predicate(const QString &format, const QVariantList &arguments)
{
    TDWError error;
    TDWPredicate parsed = TDWPredicate::parse(format, arguments, &error);
    if (parsed.isNull()) {
        // Matching nothing is the safe answer to a predicate that cannot be made.
        tdwLog(QStringLiteral("ERROR: Unable to make the predicate %1: %2").arg(format, error.localizedDescription()));
        // A false predicate ANDed into any builder below makes the whole result match nothing.
        return TDWPredicate::falsePredicate();
    }
    return parsed;
}

TDWPredicate currentListPredicateFor(const TDWPredicate &p, const QDateTime &s)
{
    if (!s.isValid())
        return TDWPredicate::andPredicate({p, predicate(QStringLiteral("latest = 1 and doc.deleted = 0"))});
    return TDWPredicate::andPredicate(
        {p, predicate(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)"), {dateArgument(s), dateArgument(s)})});
}

TDWPredicate deletedPredicateFor(const TDWPredicate &p, const QDateTime &s)
{
    if (!s.isValid())
        return TDWPredicate::andPredicate({p, predicate(QStringLiteral("doc.deleted = 1 and latest = 1"))});
    return TDWPredicate::andPredicate(
        {p, predicate(QStringLiteral("obsoletedDate != nil and obsoletedDate <= %@ and "
                                     "subquery(doc.docRevs, $x, $x.firstSeenDate >= obsoletedDate and $x.firstSeenDate <= %@).@count = 0"),
                      {dateArgument(s), dateArgument(s)})});
}

TDWPredicate childOfMailFolderPredicate(const TDWManagedObjectID &folder, const QDateTime &s)
{
    if (!s.isValid()) {
        static const TDWPredicate current =
            predicate(QStringLiteral("latest = 1 and doc.deleted = 0 and subquery(doc.mailItems, $x, $x.mailFolder = $folder and $x.current = 1).@count != 0"));
        return current.withSubstitutionVariables({{QStringLiteral("folder"), objectArgument(folder)}});
    }
    // At S, both the message revision and its folder link must lie within their validity windows
    // around S.
    static const TDWPredicate atSnapshot = predicate(QStringLiteral(
        "subquery(doc.mailItems, $x, $x.mailFolder = $folder and $x.firstSeenDate <= $s and ($x.obsoletedDate = nil or $x.obsoletedDate > $s)).@count != 0 "
        "and firstSeenDate <= $s and (obsoletedDate = nil or obsoletedDate > $s)"));
    return atSnapshot.withSubstitutionVariables({{QStringLiteral("folder"), objectArgument(folder)}, {QStringLiteral("s"), dateArgument(s)}});
}

TDWPredicate unlabeledMailPredicate(const QDateTime &s)
{
    // Now: a message with no current link to a current folder, so a link only to a folder that is
    // no longer current leaves the message Unlabeled.
    if (!s.isValid())
        return predicate(QStringLiteral("latest = 1 and doc.docType = %@ and doc.deleted = 0 and "
                                        "subquery(doc.mailItems, $x, $x.current = 1 and $x.mailFolder.current = 1).@count = 0"),
                         {QStringLiteral("message")});
    QVariantList arguments{QStringLiteral("message")};
    // The format has one type placeholder, then six date placeholders (the message's window, the
    // link's window, the folder's window), all filled with S.
    for (int i = 0; i < 6; ++i)
        arguments << s;
    return predicate(QStringLiteral("doc.docType = %@ and firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and "
                                    "subquery(doc.mailItems, $x, $x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@) and "
                                    "$x.mailFolder.firstSeenDate <= %@ and ($x.mailFolder.obsoletedDate = nil or $x.mailFolder.obsoletedDate > %@)).@count = 0"),
                     arguments);
}

TDWPredicate currentChildOfParentPredicate(const TDWManagedObjectID &parent, const QDateTime &s)
{
    if (!s.isValid()) {
        static const TDWPredicate current =
            predicate(QStringLiteral("latest = 1 and doc.deleted = 0 and subquery(doc.parentDocs, $x, $x.assocCurrent = 1 and $x.parentDoc = $parent).@count != 0"));
        return current.withSubstitutionVariables({{QStringLiteral("parent"), objectArgument(parent)}});
    }
    static const TDWPredicate atSnapshot = predicate(QStringLiteral(
        "firstSeenDate <= $s and (obsoletedDate = nil or obsoletedDate > $s) and subquery(doc.parentDocs, $x, "
        "$x.parentDoc = $parent and $x.firstSeenDate <= $s and ($x.obsoletedDate = nil or $x.obsoletedDate > $s)).@count != 0"));
    return atSnapshot.withSubstitutionVariables({{QStringLiteral("parent"), objectArgument(parent)}, {QStringLiteral("s"), dateArgument(s)}});
}

TDWPredicate childrenOfDocPredicate(const TDWManagedObjectID &parent, const QString &service, const QString &accountUsername, const QDateTime &s)
{
    // The service and account terms keep the children to the parent's own account and service.
    return TDWPredicate::andPredicate({predicate(QStringLiteral("doc.service = %@ and doc.accountUsername = %@"), {service, accountUsername}),
                                       currentChildOfParentPredicate(parent, s)});
}

} // namespace TDWNodePredicates
