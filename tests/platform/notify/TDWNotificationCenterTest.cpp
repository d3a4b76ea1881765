/*
 * Exercises TDWNotificationCenter: observers registered for one name or for every name, delivery
 * order, removal by token, registrations changed and posts made from inside a callback,
 * registrations tied to a QObject context's lifetime, and posting from several threads. Most tests
 * attach CallLog recorders and compare the resulting list of "observer:name" strings with the
 * expected sequence.
 */
#include "platform/notify/TDWNotificationCenter.h"

#include "common/TDWNotifications.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The centre knows no names of its own; any of the program's do.
const TDWNotificationName A = TDWNotifications::NewAccount;
const TDWNotificationName B = TDWNotifications::DeletedAccount;
const TDWNotificationName C = TDWNotifications::AccountUpdate;
const TDWNotificationName N = TDWNotifications::ExcludeRulesChanged;
// Used only as the name posted from inside a callback, so its delivery shows up separately in the
// log.
const TDWNotificationName Nested = TDWNotifications::AllMissing;

// Produces the log entry format, for example "onA:" followed by the name's text.
QString call(const char *observer, TDWNotificationName name)
{
    return QString::fromLatin1(observer) + QLatin1Char(':') + name.toString();
}

// Records which observer saw which notification, in order.
struct CallLog
{
    QStringList calls;
    // The callback keeps a pointer to this log, so the log must stay alive while the centre can
    // still post to it.
    TDWNotificationCenter::Callback recorder(const char *observer)
    {
        return [this, observer](const TDWNotification &n) { calls << call(observer, n.name()); };
    }
};

// Exposes QObject's protected receivers() count, so a test can see whether the centre left a
// connection on destroyed.
class Context : public QObject
{
public:
    int destroyedReceivers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

} // namespace

TEST(TDWNotificationCenter, DeliversByNameAndEmptyNameMeansAll)
{
    struct Case
    {
        TDWNotificationName posted;
        QStringList expected;
    };
    // Observers are registered as onA, then all, then onB, so a post of B reaches "all" before
    // "onB", and a post of C reaches only the empty-name observer.
    const Case cases[] = {
        {A, {call("onA", A), call("all", A)}},
        {B, {call("all", B), call("onB", B)}}, // in the order of registration
        {C, {call("all", C)}},
    };
    for (const Case &c : cases) {
        // A fresh centre and log per case keep one case's registrations out of the next.
        TDWNotificationCenter center;
        CallLog log;
        center.addObserver(A, log.recorder("onA"));
        center.addObserver({}, log.recorder("all"));
        center.addObserver(B, log.recorder("onB"));
        center.post(c.posted);
        EXPECT_EQ(log.calls, c.expected) << c.posted.toString().toStdString();
    }
}

TEST(TDWNotificationCenter, HandsObjectAndUserInfoToTheObserver)
{
    TDWNotificationCenter center;
    QObject sender;
    TDWNotification seen;
    int calls = 0;
    center.addObserver(C, [&](const TDWNotification &n) {
        seen = n;
        ++calls;
    });
    center.post(C, &sender, {{TDWNotifications::AccountUsernameKey, QStringLiteral("a@example.com")}});
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(seen.object(), &sender);
    EXPECT_EQ(seen.userInfo().value(TDWNotifications::AccountUsernameKey).toString(), QStringLiteral("a@example.com"));
}

TEST(TDWNotificationCenter, RemovedObserversAreNotCalled)
{
    TDWNotificationCenter center;
    CallLog log;
    const auto first = center.addObserver(N, log.recorder("first"));
    const auto second = center.addObserver(N, log.recorder("second"));
    // Tokens are never zero, so zero can serve as an "unset" value, and each registration gets its
    // own token.
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    center.removeObserver(first);
    // Removing a token twice, or one the centre never issued, must be a harmless no-op.
    center.removeObserver(first);  // twice
    center.removeObserver(999999); // never handed out
    center.post(N);
    EXPECT_EQ(log.calls, QStringList{call("second", N)});
}

TEST(TDWNotificationCenter, ObserversMayChangeRegistrationsDuringAPost)
{
    TDWNotificationCenter center;
    CallLog log;
    TDWNotificationCenter::Token self = 0, victim = 0;
    bool added = false;
    self = center.addObserver(N, [&](const TDWNotification &n) {
        log.calls << call("self", n.name());
        // The first post runs self, which removes itself and victim and adds late. Victim is
        // skipped even though it was registered when the post began, and late is not called until
        // the next post.
        center.removeObserver(self);
        center.removeObserver(victim);
        if (!added) {
            added = true;
            center.addObserver(N, log.recorder("late"));
        }
        center.post(Nested); // re-entrant posts must not deadlock
    });
    victim = center.addObserver(N, log.recorder("victim"));
    center.addObserver(Nested, log.recorder("nested"));

    center.post(N);
    // Only self and the nested post's observer run in the first post; the second post reaches late
    // alone.
    EXPECT_EQ(log.calls, (QStringList{call("self", N), call("nested", Nested)}));
    log.calls.clear();
    center.post(N);
    EXPECT_EQ(log.calls, QStringList{call("late", N)});
}

TEST(TDWNotificationCenter, DestroyingTheContextEndsTheRegistration)
{
    TDWNotificationCenter center;
    CallLog log;
    auto *context = new QObject;
    const auto token = center.addObserver(N, log.recorder("ctx"), context);
    auto *removedFirst = new QObject;
    // Removed before its context is deleted, so the deletion below must not touch the ended
    // registration.
    center.removeObserver(center.addObserver(N, log.recorder("gone"), removedFirst));
    delete removedFirst; // its registration is already gone: nothing else may be touched

    center.post(N);
    delete context;
    center.post(N);
    center.removeObserver(token); // already ended by the context
    EXPECT_EQ(log.calls, QStringList{call("ctx", N)});
}

TEST(TDWNotificationCenter, EndedRegistrationsLeaveNoConnectionOnTheContext)
{
    // A context that outlives its registrations (or the centre) must not keep
    // a connection that would call into them when it is destroyed.
    Context context;
    TDWNotificationCenter center;
    const auto token = center.addObserver(N, [](const TDWNotification &) {}, &context);
    // Adding a registration with a context connects once to the context's destroyed signal;
    // removing it must drop that connection.
    EXPECT_EQ(context.destroyedReceivers(), 1);
    center.removeObserver(token);
    EXPECT_EQ(context.destroyedReceivers(), 0);
    {
        TDWNotificationCenter shortLived;
        shortLived.addObserver(N, [](const TDWNotification &) {}, &context);
        EXPECT_EQ(context.destroyedReceivers(), 1);
    }
    // Destroying the centre also disconnects from a context that outlives it.
    EXPECT_EQ(context.destroyedReceivers(), 0);
}

TEST(TDWNotificationCenter, DeliversOnThePostingThread)
{
    TDWNotificationCenter center;
    QThread *seenOn = nullptr;
    center.addObserver(N, [&](const TDWNotification &) { seenOn = QThread::currentThread(); });
    QThread *postedOn = nullptr;
    std::thread poster([&] {
        postedOn = QThread::currentThread();
        center.post(N);
    });
    poster.join();
    ASSERT_NE(postedOn, nullptr);
    // Delivery is synchronous on the posting thread and is never forwarded to the test's own
    // thread.
    EXPECT_EQ(seenOn, postedOn);
    EXPECT_NE(seenOn, QThread::currentThread());
}

TEST(TDWNotificationCenter, ConcurrentPostsAndRegistrationsLoseNothing)
{
    TDWNotificationCenter center;
    constexpr int threads = 4;
    constexpr int posts = 2000;
    std::atomic<bool> stop = false;
    std::atomic<long> churned = 0;
    // Registrations come and go on every name while the posters run.
    std::thread churn([&] {
        while (!stop) {
            // Keeps adding and removing observers for every name, to contend with the posters for
            // the centre's registrations.
            const auto t = center.addObserver({}, [&](const TDWNotification &) { ++churned; });
            center.removeObserver(t);
        }
    });
    const TDWNotificationName names[threads] = {A, B, C, N};
    std::vector<std::atomic<int>> received(threads);
    std::vector<std::thread> posters;
    for (int i = 0; i < threads; ++i) {
        posters.emplace_back([&, i] {
            const TDWNotificationName name = names[i];
            const auto token = center.addObserver(name, [&, i](const TDWNotification &) { ++received[i]; });
            for (int p = 0; p < posts; ++p)
                center.post(name);
            center.removeObserver(token);
            // Posted after its own observer is removed, so the count must stay at exactly posts
            // and not posts plus one.
            center.post(name);
        });
    }
    for (auto &t : posters)
        t.join();
    stop = true;
    churn.join();
    for (int i = 0; i < threads; ++i)
        EXPECT_EQ(received[i].load(), posts) << i;
}
