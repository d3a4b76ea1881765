/*
 * Adds the MAIL heading to the source tree, and the LABELS heading when at least one label is
 * shown. It uses the builder's options, store context and mail store. The account and the mail
 * folders are read once, and the three fixed folders are picked out by folder type. Whether
 * Unlabeled and each label appear depends on backup settings. Values recorded at the snapshot date
 * win over current ones. settingInForce relies on m_settingsAtDate, which addTo fills first.
 */
#include "browser/TDWMailSubtree.h"

#include "browser/TDWNodePredicates.h"
#include "browser/TDWSourceTreeBuilder.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMailFolder.h"

#include <QCoreApplication>

namespace {

const QString MailIcon = QStringLiteral("mbox");

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWSourceViewController", text);
}

} // namespace

TDWMailSubtree::TDWMailSubtree(TDWSourceTreeBuilder &builder)
    : m_builder(builder)
{
}

bool TDWMailSubtree::settingInForce(const QString &settingName, bool currentValue) const
{
    // No date or no mail store: no history was loaded, so the current value holds.
    if (!m_settingsAtDate)
        return currentValue;
    const TDWBackupSettingHistory::Ptr history = m_settingsAtDate->value(settingName);
    // A setting with no record at the date also falls back to the current value.
    return history ? history->backupEnabled() : currentValue;
}

void TDWMailSubtree::addTo(QList<TDWTreeNode::Ptr> &headings)
{
    const TDWSourceTreeOptions &options = m_builder.options();
    const QDateTime &s = options.snapshotDate;
    const TDWPersistentStorePtr store = m_builder.storeFor(TDWServiceIds::Mail);
    const TDWAccount::Ptr account = TDWAccount::byUsername(options.username, m_builder.moc(), nullptr);
    // The history is loaded only with both a valid date and a mail store.
    if (s.isValid() && store)
        m_settingsAtDate = TDWBackupSettingHistory::validAtDateForStore(store, s, m_builder.moc());

    QList<TDWMailFolder::Ptr> folders;
    bool foldersFailed = false;
    if (account && store) {
        // nullopt from byStore marks the failure. The list stays empty, so no fixed folder or
        // label is found.
        const auto found = TDWMailFolder::byStore(store, s, m_builder.moc(), nullptr);
        foldersFailed = !found;
        folders = found.value_or(QList<TDWMailFolder::Ptr>());
    }
    TDWMailFolder::Ptr inbox, sent, drafts;
    // If two folders share a type, the later one wins.
    for (const TDWMailFolder::Ptr &folder : std::as_const(folders)) {
        if (folder->folderType() == 2)
            inbox = folder;
        else if (folder->folderType() == 3)
            sent = folder;
        else if (folder->folderType() == 4)
            drafts = folder;
    }

    const TDWTreeNode::Ptr mail = TDWTreeNode::heading(tr("MAIL"));
    const auto folderEntry = [&](const char *title, const TDWMailFolder::Ptr &folder) {
        const TDWPredicate predicate =
            folder ? TDWNodePredicates::childOfMailFolderPredicate(folder->objectID(), s) : TDWPredicate::falsePredicate();
        // The untranslated title doubles as the leaf's key.
        TDWTreeNode::addLeaf(mail, tr(title), QString::fromLatin1(title), MailIcon, TDWServiceIds::Mail, false, predicate, store);
    };
    folderEntry("Inbox", inbox);
    folderEntry("Sent Mail", sent);
    folderEntry("Drafts", drafts);
    headings.append(mail);
    // The heading is shared by pointer, so children added after it was appended still show under
    // it.
    if (options.showAllMail)
        TDWTreeNode::addLeaf(mail, tr("All Mail"), QStringLiteral("All Mail"), MailIcon, TDWServiceIds::Mail, false,
                             TDWNodePredicates::currentListPredicateFor(TDWPredicate::truePredicate(), s), store);
    // The failure entry sits after the fixed folders and All Mail.
    if (foldersFailed)
        TDWSourceTreeBuilder::addLoadFailure(mail, TDWServiceIds::Mail, QStringLiteral("the mail folders"));

    const bool unlabeled = settingInForce(QStringLiteral("backupunlabeled"), account && account->backupUnlabeled());
    // Unlabeled shows when unlabeled backup is in force, when no inbox was found (a missing
    // account or store included), or when excluded labels are shown.
    if (unlabeled || !inbox || options.showExcludedLabels)
        TDWTreeNode::addLeaf(mail, tr("Unlabeled"), QStringLiteral("Unlabeled"), MailIcon, TDWServiceIds::Mail, false, TDWNodePredicates::unlabeledMailPredicate(s), store);

    const TDWTreeNode::Ptr labels = TDWTreeNode::heading(tr("LABELS"));
    for (const TDWMailFolder::Ptr &folder : std::as_const(folders)) {
        if (folder->folderType() != TDWMailFolder::LabelFolderType)
            continue;
        // Each label's setting name is "backupmailfolder:" followed by its path.
        const bool backedUp = settingInForce(QStringLiteral("backupmailfolder:%1").arg(folder->folderPath()), folder->backup());
        if (!backedUp && !options.showExcludedLabels)
            continue;
        TDWTreeNode::addLeaf(labels, TDWMailFolder::shownPath(folder->folderPath()), TDWSourceTreeBuilder::keyForObject(folder->objectID()), MailIcon,
                             TDWServiceIds::Mail, false,
                             TDWNodePredicates::childOfMailFolderPredicate(folder->objectID(), s), store);
    }
    // A LABELS heading with no shown label is left out.
    if (!labels->children.isEmpty())
        headings.append(labels);
}
