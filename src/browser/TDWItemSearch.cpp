#include "browser/TDWItemSearch.h"

#include "browser/TDWNodePredicates.h"
#include "common/TDWServiceTable.h"

namespace {

const QString LabelPrefix = QStringLiteral("label:");

TDWPredicate textPredicate(const QString &text, const QDateTime &s)
{
    using TDWNodePredicates::predicate;
    if (!s.isValid())
        return predicate(QStringLiteral("latest = 1 and ((title contains[cd] %@) or (who contains[cd] %@))"), {text, text});
    return predicate(QStringLiteral("((title contains[cd] %@) or (who contains[cd] %@)) and firstSeenDate <= %@ and (obsoletedDate = nil or "
                                    "obsoletedDate > %@ or subquery(doc.docRevs, $x, $x.firstSeenDate >= obsoletedDate and $x.firstSeenDate <= %@).@count = 0)"),
                     {text, text, s, s, s});
}

} // namespace

namespace TDWItemSearch {

bool isLabelSearch(const QString &text)
{
    return text.startsWith(LabelPrefix) && text.size() > LabelPrefix.size();
}

QStringList groupingDocTypes()
{
    QStringList types;
    for (const QVariant &config : TDWServiceTable::shared().docTypeConfigs()) {
        const QVariantMap docType = config.toMap();
        if (docType.value(QStringLiteral("isGrouping")).toBool())
            types << docType.value(QStringLiteral("id")).toString();
    }
    return types;
}

TDWPredicate predicateForLabelIdentifier(const QString &text, const QDateTime &s, const QString &username)
{
    using TDWNodePredicates::predicate;
    const QString label = text.mid(LabelPrefix.size());
    // Mail folders name their account by user name only.
    if (!s.isValid())
        return predicate(QStringLiteral("latest = 1 and doc.deleted = 0 and subquery(doc.mailItems, $x, ($x.mailFolder.folderPath =[cd] %@ or "
                                        "$x.mailFolder.folderPath like[cd] %@) and $x.mailFolder.accountUsername = %@ and $x.mailFolder.current = 1 "
                                        "and $x.current = 1).@count != 0"),
                         {label, label, username});
    return predicate(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.mailItems, $x, "
                                    "($x.mailFolder.folderPath =[cd] %@ or $x.mailFolder.folderPath like[cd] %@) and $x.mailFolder.accountUsername = %@ "
                                    "and $x.mailFolder.firstSeenDate <= %@ and ($x.mailFolder.obsoletedDate = nil or $x.mailFolder.obsoletedDate > %@) "
                                    "and $x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)).@count != 0"),
                     {s, s, label, label, username, s, s, s, s});
}

TDWPredicate predicateForSearch(const QString &text, const QDateTime &s, const QString &username)
{
    QList<TDWPredicate> terms{isLabelSearch(text) ? predicateForLabelIdentifier(text, s, username) : textPredicate(text, s)};
    for (const QString &docType : groupingDocTypes())
        terms << TDWNodePredicates::predicate(QStringLiteral("doc.docType != %@"), {docType});
    return TDWPredicate::andPredicate(terms);
}

} // namespace TDWItemSearch
