/*
 * Tests that the list retrieval operation's failure and progress posts reach observers on the main
 * thread, carrying the account, the service and the message or counts in their user info, and that
 * the account update hook posts nothing. A recorder observes every notification while it lives and
 * notes the thread each one arrived on. The fixture posts from a short-lived worker thread and
 * then polls until the first delivery lands. Each test reads only the first post received, so it
 * relies on a fresh fixture whose recorder starts empty.
 */
#include "agent/TDWListRetrievalOperation.h"

#include "common/TDWNotifications.h"
#include "platform/notify/TDWNotificationCenter.h"

#include "FakeGoogleServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

const QString Alice = QStringLiteral("alice@example.com");
const QString Docs = QStringLiteral("docs");

// One delivery as an observer saw it: the notification and the thread that ran the observer, which
// the tests compare with the application's thread.
struct Received
{
    TDWNotification notification;
    QThread *thread = nullptr;
};

// Every notification posted while it lives, as delivered.
class NotificationRecorder
{
public:
    // The lambda captures this, so a recorder must stay where it was built while it is registered;
    // the destructor unregisters it before the list goes away.
    NotificationRecorder()
        : m_token(TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &notification) {
            m_received.append({notification, QThread::currentThread()});
        }))
    {
    }
    ~NotificationRecorder() { TDWNotificationCenter::defaultCenter().removeObserver(m_token); }
    const QList<Received> &received() const { return m_received; }

private:
    // The handle addObserver returned, needed to unregister.
    TDWNotificationCenter::Token m_token;
    QList<Received> m_received;
};

class TDWListRetrievalOperationTest : public ::testing::Test
{
protected:
    // Shared by each test: its account and service must appear in every post's user info, and its
    // address must be the notification's object.
    TDWListRetrievalOperation operation{Alice, TDWManagedObjectID::permanent(QStringLiteral("master"), QStringLiteral("BackupIteration"), 7),
                                        Docs};
    // Declared after the operation, so it is destroyed first and stops observing before the
    // operation goes.
    NotificationRecorder recorder;

    // Posts from a worker thread, as a list retrieval does, and waits for the delivery.
    Received postFromWorker(const std::function<void()> &post)
    {
        // Joining before polling means the post has already been made. value(0) gives an empty
        // Received if nothing arrived in time, so a timeout shows up as failed expectations rather
        // than a crash.
        std::thread worker(post);
        worker.join();
        EXPECT_TRUE(tdwtest::waitUntil([&] { return !recorder.received().isEmpty(); }));
        return recorder.received().value(0);
    }
};

TEST_F(TDWListRetrievalOperationTest, AFailureIsLoggedAndPostedOnTheMainThread)
{
    tdwtest::LogCapture log;
    const Received received = postFromWorker([&] { operation.postFailureNotification(QStringLiteral("The list could not be read.")); });
    EXPECT_EQ(received.notification.name(), TDWNotifications::IndexRetrievalFailed);
    EXPECT_EQ(received.notification.object(), &operation);
    // Delivered on the application's thread even though the post came from the worker.
    EXPECT_EQ(received.thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(received.notification.userInfo(), (TDWNotificationInfo{{TDWNotifications::AccountUsernameKey, Alice},
                                                            {TDWNotifications::ErrorMessageKey, QStringLiteral("The list could not be read.")},
                                                            {TDWNotifications::ServiceKey, Docs}}));
    // On a miss, every captured line is printed with the failure.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("ERROR: Unable to back up docs for alice@example.com: The list could not be read.")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(TDWListRetrievalOperationTest, AFailureWithoutAMessageCarriesNoMessage)
{
    // A null message drops the error key altogether rather than carrying an empty string, which
    // leaves two keys.
    const Received received = postFromWorker([&] { operation.postFailureNotification(QString()); });
    EXPECT_EQ(received.notification.userInfo(), (TDWNotificationInfo{{TDWNotifications::AccountUsernameKey, Alice}, {TDWNotifications::ServiceKey, Docs}}));
}

TEST_F(TDWListRetrievalOperationTest, ProgressIsPostedWithTheCountAndThePercentageWhenKnown)
{
    const Received counted = postFromWorker([&] { operation.postListRetrievalStartedWithNumObjectsRetrieved(120); });
    EXPECT_EQ(counted.notification.name(), TDWNotifications::IndexRetrievalStarted);
    EXPECT_EQ(counted.notification.object(), &operation);
    EXPECT_EQ(counted.notification.userInfo(), (TDWNotificationInfo{{TDWNotifications::AccountUsernameKey, Alice},
                                                           {TDWNotifications::NumObjectsRetrievedKey, qint64(120)},
                                                           {TDWNotifications::ServiceKey, Docs}}));
    // Checked apart from the map comparison, because that comparison alone could pass with a
    // different integer type.
    EXPECT_EQ(counted.notification.userInfo().value(TDWNotifications::NumObjectsRetrievedKey).typeId(), QMetaType::LongLong);

    // Made after the first post was delivered, so it sees only the next one; this post comes from
    // the main thread, and waitUntil gives it time to be delivered.
    NotificationRecorder second;
    operation.postListRetrievalStartedWithNumObjectsRetrieved(240, 37.5);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !second.received().isEmpty(); }));
    const TDWNotificationInfo &userInfo = second.received().first().notification.userInfo();
    EXPECT_EQ(userInfo.value(TDWNotifications::NumObjectsRetrievedKey), QVariant(qint64(240)));
    EXPECT_EQ(userInfo.value(TDWNotifications::PctCompleteKey).typeId(), QMetaType::Double);
    EXPECT_EQ(userInfo.value(TDWNotifications::PctCompleteKey).toDouble(), 37.5);
    // Account, service, count and percentage; without a percentage argument the map has only the
    // first post's three keys.
    EXPECT_EQ(userInfo.size(), 4);
}

TEST_F(TDWListRetrievalOperationTest, TheAccountUpdateHookPostsNothing)
{
    operation.postAccountUpdate();
    // A later post proves that everything posted before it has been delivered.
    operation.postListRetrievalStartedWithNumObjectsRetrieved(1);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !recorder.received().isEmpty(); }));
    // Only one post, the progress one, so the hook queued nothing ahead of it.
    ASSERT_EQ(recorder.received().size(), 1);
    EXPECT_EQ(recorder.received().first().notification.name(), TDWNotifications::IndexRetrievalStarted);
}

} // namespace
