// A drag out of the browser whose restore cannot even begin tells the user,
// rather than handing the drop target nothing without a word.
#include "ui/browser/TDWRestoreMimeData.h"

#include "TestSupport.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

// Gathers every visible top-level QMessageBox. The alert has no window to be a child of, so the
// test looks among the application's top-level widgets; boxes that are hidden are left out.
QList<QMessageBox *> shownAlerts()
{
    QList<QMessageBox *> alerts;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *alert = qobject_cast<QMessageBox *>(window); alert && alert->isVisible())
            alerts << alert;
    return alerts;
}

TEST(TDWRestoreMimeData, ADragThatCannotBeRestoredIsToldInAnAlert)
{
    int enqueued = 0;
    // The restore factory fails at once. It sets a MailboxNotCreated error whose message names the
    // folder and returns no operation, so nothing can reach the enqueue callback.
    const auto failing = [](const QString &folder, TDWError *error) -> std::shared_ptr<TDWRecoveryUserOperation> {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::MailboxNotCreated, QStringLiteral("Unable to create mailbox at %1").arg(folder)));
        return nullptr;
    };
    TDWRestoreMimeData data(failing, QStringLiteral("Work"), [&enqueued](const std::shared_ptr<TDWRecoveryUserOperation> &) { ++enqueued; });

    // The drop target is offered no URLs, and the enqueue callback is never called.
    EXPECT_TRUE(data.urls().isEmpty());
    EXPECT_EQ(enqueued, 0);
    // The alert may come up later, from the event loop, so the test polls for up to ten seconds
    // before counting alerts.
    ASSERT_TRUE(tdwtest::waitUntil([] { return !shownAlerts().isEmpty(); }, std::chrono::seconds(10)));
    const QList<QMessageBox *> alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first()->text().startsWith(QStringLiteral("Unable to restore the dragged items: Unable to create mailbox at ")))
        << alerts.first()->text().toStdString();
    // Deleted by hand so the alert does not linger among the top-level widgets for later tests.
    delete alerts.first();
}

} // namespace
