// The small shared pieces: window placement, fading, the link button and
// the enabled-flag colour.
#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/common/TDWDisabledColorTransformer.h"
#include "ui/common/TDWHyperlinkButton.h"
#include "ui/common/TDWWindowUtilities.h"

#include "TestEngineContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class TDWWindowUtilitiesTest : public ::testing::Test
{
protected:
    void forget(const QString &name) const { engine->defaults().removeObjectForKey(QStringLiteral("windowplace_") + name); }

    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
};

QPoint screenCentre()
{
    return QGuiApplication::primaryScreen()->availableGeometry().center();
}

// A window never placed before opens centred on its parent window, or on the
// screen without one; wherever it is then moved is where it opens next, in
// this run or a later one, unless that place is off every screen.
TEST_F(TDWWindowUtilitiesTest, AWindowOpensCentredThenWhereItWasLeft)
{
    forget(QStringLiteral("TestWindow"));
    {
        QWidget first;
        first.setObjectName(QStringLiteral("TestWindow"));
        first.resize(200, 100);
        TDWWindowUtilities::placeWindow(*engine, &first);
        EXPECT_EQ(first.frameGeometry().center(), screenCentre());
        first.show();
        first.move(10, 20);
        QCoreApplication::processEvents();
        EXPECT_EQ(engine->defaults().stringForKey(QStringLiteral("windowplace_TestWindow")), QStringLiteral("10 20"));
    }
    QWidget later;
    later.setObjectName(QStringLiteral("TestWindow"));
    later.resize(200, 100);
    TDWWindowUtilities::placeWindow(*engine, &later);
    EXPECT_EQ(later.pos(), QPoint(10, 20));

    // Left on a screen that is gone since.
    engine->defaults().setString(QStringLiteral("-5000 -5000"), QStringLiteral("windowplace_TestWindow"));
    QWidget lost;
    lost.setObjectName(QStringLiteral("TestWindow"));
    lost.resize(200, 100);
    TDWWindowUtilities::placeWindow(*engine, &lost);
    EXPECT_EQ(lost.frameGeometry().center(), screenCentre());
    forget(QStringLiteral("TestWindow"));
}

TEST_F(TDWWindowUtilitiesTest, AChildWindowOpensCentredOnItsParent)
{
    forget(QStringLiteral("ChildWindow"));
    QWidget parent;
    parent.setGeometry(40, 30, 600, 400);
    parent.show();
    QWidget child(&parent, Qt::Tool);
    child.setObjectName(QStringLiteral("ChildWindow"));
    child.resize(200, 100);
    TDWWindowUtilities::placeWindow(*engine, &child);
    EXPECT_EQ(child.frameGeometry().center(), parent.frameGeometry().center());
    forget(QStringLiteral("ChildWindow"));
}

TEST_F(TDWWindowUtilitiesTest, FadingEndsHiddenOrShown)
{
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
    TDWWindowUtilities::setHiddenWithFade(view, true, false);
    EXPECT_TRUE(view->isHidden());

    // Shown, hidden and shown again while a fade-out runs (a backup starting
    // and ending meanwhile): the fade ends, with the view shown.
    TDWWindowUtilities::setHiddenWithFade(view, false, false);
    QTimer::singleShot(1, view, [view] {
        TDWWindowUtilities::setHiddenWithFade(view, false, true);
        TDWWindowUtilities::setHiddenWithFade(view, true, true);
        TDWWindowUtilities::setHiddenWithFade(view, false, true);
    });
    TDWWindowUtilities::setHiddenWithFade(view, true, true);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->graphicsEffect(), nullptr);
    TDWClock::setDurationScale(1.0);
}

// A backup that starts and ends within one fade of its note: the second fade,
// begun from an event handled during the first, ends both, and decides.
TEST_F(TDWWindowUtilitiesTest, AFadeBegunDuringAnotherEndsBothAndDecides)
{
    QWidget window;
    auto *view = new QWidget(&window);
    window.show();
    for (const bool firstHides : {false, true}) {
        SCOPED_TRACE(firstHides ? "hidden, then shown" : "shown, then hidden");
        view->setHidden(!firstHides);
        bool secondReturned = false;
        QTimer::singleShot(50, view, [&] {
            TDWWindowUtilities::setHiddenWithFade(view, !firstHides, true);
            secondReturned = true;
        });
        // Should the first fade wait on, this ends its wait (and fails below).
        bool stuck = false;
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
        EXPECT_EQ(view->isHidden(), !firstHides);
        EXPECT_EQ(view->graphicsEffect(), nullptr);
    }
}

TEST_F(TDWWindowUtilitiesTest, EnabledFlagColours)
{
    EXPECT_EQ(TDWDisabledColorTransformer::transformedValue(1), QColor(Qt::black));
    for (const QVariant &other : {QVariant(0), QVariant(2), QVariant()})
        EXPECT_EQ(TDWDisabledColorTransformer::transformedValue(other), QColor(Qt::gray));
    EXPECT_FALSE(TDWDisabledColorTransformer::allowsReverseTransformation());
}

TEST_F(TDWWindowUtilitiesTest, LinkButtonLooksLikeALink)
{
    TDWHyperlinkButton button(QStringLiteral("Web site"), QStringLiteral("https://www.tidewell.org/"));
    EXPECT_EQ(button.url(), QStringLiteral("https://www.tidewell.org/"));
    EXPECT_TRUE(button.font().underline());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor::fromRgbF(0.1f, 0.1f, 1.0f, 1.0f));
}

} // namespace
