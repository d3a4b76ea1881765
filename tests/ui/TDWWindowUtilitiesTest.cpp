// The small shared pieces: first-time centring, fading, the link button and
// the enabled-flag colour.
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/TDWDisabledColorTransformer.h"
#include "ui/TDWHyperlinkButton.h"
#include "ui/TDWWindowUtilities.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Removes the stored flag "firsttimewindow_" plus the name, so the next centerFirstTime treats the
// window as never seen; an empty name removes the bare prefix key.
void forget(const QString &name)
{
    TDWUserDefaults::standard()->removeObjectForKey(QStringLiteral("firsttimewindow_") + name);
}

// Compares the frame's centre with the centre of the primary screen's available area, so a window
// counts as centred only when both points match.
bool centred(const QWidget &window)
{
    return window.frameGeometry().center() == QGuiApplication::primaryScreen()->availableGeometry().center();
}

TEST(TDWWindowUtilitiesTest, CentresAWindowOnlyTheFirstTimeEver)
{
    // Cleared first, so a flag left by an earlier run can't stop the centring.
    forget(QStringLiteral("TestWindow"));
    QWidget first;
    first.setObjectName(QStringLiteral("TestWindow"));
    first.resize(200, 100);
    TDWWindowUtilities::centerFirstTime(&first);
    EXPECT_TRUE(centred(first));
    // The flag is stored under the window's object name.
    EXPECT_TRUE(TDWUserDefaults::standard()->boolForKey(QStringLiteral("firsttimewindow_TestWindow")));

    // The same window in a later run keeps the place it was given.
    QWidget later;
    later.setObjectName(QStringLiteral("TestWindow"));
    later.setGeometry(10, 20, 200, 100);
    TDWWindowUtilities::centerFirstTime(&later);
    // With the flag set, the call leaves the geometry as it was.
    EXPECT_EQ(later.pos(), QPoint(10, 20));
    // Cleared again so later runs start without it.
    forget(QStringLiteral("TestWindow"));
}

TEST(TDWWindowUtilitiesTest, WindowsWithoutANameShareOneFlag)
{
    // Neither widget has an object name, so both use the bare key: the first call centres a and
    // sets it, the second leaves b at (5, 5).
    forget(QString());
    QWidget a, b;
    a.resize(100, 100);
    b.setGeometry(5, 5, 100, 100);
    TDWWindowUtilities::centerFirstTime(&a);
    TDWWindowUtilities::centerFirstTime(&b);
    EXPECT_TRUE(centred(a));
    EXPECT_EQ(b.pos(), QPoint(5, 5));
    forget(QString());
}

TEST(TDWWindowUtilitiesTest, FadingEndsHiddenOrShown)
{
    // Shortens fades to 2% of their length for this test and restores 1.0 at the end; the fading
    // calls return only once the fade has ended, so state is read straight after them.
    TDWClock::setDurationScale(0.02);
    QWidget window;
    auto *view = new QWidget(&window);
    window.show();
    TDWWindowUtilities::setHiddenWithFade(view, true, true);
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(view->graphicsEffect(), nullptr);
    TDWWindowUtilities::setHiddenWithFade(view, false, true);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->graphicsEffect(), nullptr);
    // With false as the third argument the view is hidden without a fade.
    TDWWindowUtilities::setHiddenWithFade(view, true, false);
    EXPECT_TRUE(view->isHidden());
    TDWClock::setDurationScale(1.0);
}

// A backup that starts and ends within one fade of its note: the second fade,
// begun from an event handled during the first, ends both, and decides.
TEST(TDWWindowUtilitiesTest, AFadeBegunDuringAnotherEndsBothAndDecides)
{
    QWidget window;
    auto *view = new QWidget(&window);
    window.show();
    // Each pass starts one fade and, from a timer 50 ms in, the opposite one, once for each
    // direction.
    for (const bool firstHides : {false, true}) {
        SCOPED_TRACE(firstHides ? "hidden, then shown" : "shown, then hidden");
        // The view starts in the state opposite to the first fade's target.
        view->setHidden(!firstHides);
        bool secondReturned = false;
        QTimer::singleShot(50, view, [&] {
            TDWWindowUtilities::setHiddenWithFade(view, !firstHides, true);
            secondReturned = true;
        });
        // Should the first fade wait on, this ends its wait (and fails below).
        bool stuck = false;
        // After 10 s it marks the run stuck and exits the event loop with code 1, which ends a
        // first fade that never returns of its own accord.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(10000);
        TDWWindowUtilities::setHiddenWithFade(view, firstHides, true);
        watchdog.stop();
        ASSERT_FALSE(stuck);
        EXPECT_TRUE(secondReturned);
        // The view ends in the second fade's state, with its effect removed.
        EXPECT_EQ(view->isHidden(), !firstHides);
        EXPECT_EQ(view->graphicsEffect(), nullptr);
    }
}

TEST(TDWWindowUtilitiesTest, EnabledFlagColours)
{
    // Only 1 maps to black; 0, 2 and a null value all map to gray.
    EXPECT_EQ(TDWDisabledColorTransformer::transformedValue(1), QColor(Qt::black));
    for (const QVariant &other : {QVariant(0), QVariant(2), QVariant()})
        EXPECT_EQ(TDWDisabledColorTransformer::transformedValue(other), QColor(Qt::gray));
    EXPECT_FALSE(TDWDisabledColorTransformer::allowsReverseTransformation());
}

TEST(TDWWindowUtilitiesTest, LinkButtonLooksLikeALink)
{
    TDWHyperlinkButton button(QStringLiteral("Web site"), QStringLiteral("https://www.tidewell.org/"));
    EXPECT_EQ(button.url(), QStringLiteral("https://www.tidewell.org/"));
    EXPECT_TRUE(button.font().underline());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    // The button text colour is this blue, given as floating-point channels.
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor::fromRgbF(0.1f, 0.1f, 1.0f, 1.0f));
}

} // namespace
