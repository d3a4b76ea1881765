/*
 * Edits the exclusion rules as a modal sheet of rows, one TDWRuleRowWidget for each OR branch of
 * the predicate stored under DontBackupPredicate. configurePredicateEditor loads the stored
 * predicate into rows, at construction and again after every reject. predicate() joins the rows'
 * predicates back with OR. The OK handler writes that string, or removes the key, posts
 * ExcludeRulesChanged and closes the sheet. m_rows and the layout change together only through
 * addRow, removeRow and clearRows, and rows are deleted with deleteLater.
 */
#include "prefs/TDWRuleSheetController.h"

#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {


// The stored rules as the comparisons they are made of.
QList<TDWPredicate> storedRules(const TDWEngineContext &engine)
{
    const QString stored = engine.defaults().stringForKey(TDWSettingsKeys::DontBackupPredicate);
    // A blank or whitespace-only value means no rules, not a parse error.
    if (stored.trimmed().isEmpty())
        return {};
    TDWError error;
    const TDWPredicate rule = TDWPredicate::parse(stored, {}, &error);
    // An unreadable value is logged and shows as no rows; it stays in the settings until OK stores
    // the rows over it.
    if (rule.isNull()) {
        tdwLog(QStringLiteral("ERROR: Unable to read the stored exclusion rules: %1").arg(error.description()));
        return {};
    }
    // A stored OR of, say, three comparisons gives three rows; anything else, including a single
    // comparison, gives one row.
    if (rule.kind() == TDWPredicate::Kind::Or)
        return rule.subpredicates();
    return {rule};
}

} // namespace

TDWRuleSheetController::TDWRuleSheetController(TDWEngineContext &engine, QWidget *parent)
    : QDialog(parent)
    , m_engine(engine)
    , m_docTypes(ruleDocTypes(engine))
    , m_rowsLayout(new QVBoxLayout)
    , m_rulesOkButton(new QPushButton(tr("OK")))
    , m_rulesCancelButton(new QPushButton(tr("Cancel")))
    , m_addRuleButton(new QPushButton(tr("Add Rule")))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Exclusion Rules"));

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(m_addRuleButton, QDialogButtonBox::ActionRole);
    buttons->addButton(m_rulesCancelButton, QDialogButtonBox::RejectRole);
    buttons->addButton(m_rulesOkButton, QDialogButtonBox::AcceptRole);
    m_rulesOkButton->setDefault(true);
    connect(m_addRuleButton, &QPushButton::clicked, this, &TDWRuleSheetController::addRow);
    connect(m_rulesOkButton, &QPushButton::clicked, this, &TDWRuleSheetController::ruleSheetOkButtonClick);
    connect(m_rulesCancelButton, &QPushButton::clicked, this, &TDWRuleSheetController::ruleSheetCancelButtonClick);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(tr("Items that match any of these rules are not backed up:"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addLayout(m_rowsLayout);
    layout->addStretch();
    layout->addWidget(buttons);

    configurePredicateEditor();
}

QList<TDWRuleRowWidget::DocType> TDWRuleSheetController::ruleDocTypes(const TDWEngineContext &engine)
{
    QList<TDWRuleRowWidget::DocType> types;
    for (const QVariant &entry : engine.serviceTable().docTypeConfigs()) {
        const QVariantMap config = entry.toMap();
        const QString id = config.value(QStringLiteral("id")).toString();
        if (!config.value(QStringLiteral("isGrouping")).toBool() && id != QLatin1String("message"))
            types.append({id, config.value(QStringLiteral("label")).toString()});
    }
    return types;
}

void TDWRuleSheetController::configurePredicateEditor()
{
    // Earlier rows are cleared first, so a second call, as reject makes, replaces the rows instead
    // of appending to them.
    clearRows();
    for (const TDWPredicate &rule : storedRules(m_engine)) {
        TDWRuleRowWidget *row = addRow();
        // A rule that no row can show is dropped from the sheet, and the next OK stores only the
        // rows, so it leaves the settings then.
        if (!row->setPredicate(rule)) {
            tdwLog(QStringLiteral("ERROR: Ignoring an exclusion rule the rule sheet cannot show: %1").arg(rule.predicateFormat()));
            removeRow(row);
        }
    }
}

TDWRuleRowWidget *TDWRuleSheetController::addRow()
{
    auto *row = new TDWRuleRowWidget(m_docTypes);
    // Each row asks for its own removal through this signal; the sheet, not the row, takes it out
    // of m_rows.
    connect(row, &TDWRuleRowWidget::removeRequested, this, [this, row] { removeRow(row); });
    m_rowsLayout->addWidget(row);
    m_rows.append(row);
    return row;
}

void TDWRuleSheetController::removeRow(TDWRuleRowWidget *row)
{
    m_rows.removeOne(row);
    row->hide();
    // Deletion is deferred because removeRow runs from inside the row's own removeRequested
    // signal; hide() takes it off screen at once.
    row->deleteLater();
}

void TDWRuleSheetController::clearRows()
{
    for (TDWRuleRowWidget *row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    // Cleared after the loop, so no pointer to a row awaiting deletion stays in the list.
    m_rows.clear();
}

TDWPredicate TDWRuleSheetController::predicate() const
{
    QList<TDWPredicate> rules;
    // Rows whose predicate is null, such as unfilled ones, are skipped: two filled rows and an
    // empty one give an OR of two.
    for (const TDWRuleRowWidget *row : m_rows)
        if (const TDWPredicate rule = row->predicate(); !rule.isNull())
            rules.append(rule);
    // Even a single rule is wrapped in OR; storedRules reads back either form.
    return rules.isEmpty() ? TDWPredicate() : TDWPredicate::orPredicate(rules);
}

void TDWRuleSheetController::ruleSheetOkButtonClick()
{
    const TDWPredicate rule = predicate();
    TDWUserDefaults &defaults = m_engine.defaults();
    // With no rule the key is removed, not stored empty.
    if (rule.isNull())
        defaults.removeObjectForKey(TDWSettingsKeys::DontBackupPredicate);
    else
        defaults.setString(rule.predicateFormat(), TDWSettingsKeys::DontBackupPredicate);
    // The scheduler observes this and applies the rules once; calling it here
    // as well would apply them twice.
    BKSNotUtils::postNotificationName(TDWNotifications::ExcludeRulesChanged, this);
    // The value is set before the notification, so observers that read the defaults find the new
    // rules; synchronize then writes it out.
    defaults.synchronize();
    accept();
}

void TDWRuleSheetController::ruleSheetCancelButtonClick()
{
    reject();
}

void TDWRuleSheetController::reject()
{
    QDialog::reject();
    // Reloading after the base reject throws away the rows' edits, so the next showing starts from
    // what was stored.
    configurePredicateEditor();
}
