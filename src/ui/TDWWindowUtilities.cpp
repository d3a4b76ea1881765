#include "ui/TDWWindowUtilities.h"

#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QEventLoop>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

namespace {
constexpr std::chrono::milliseconds FadeDuration(500);
} // namespace

void TDWWindowUtilities::centerFirstTime(QWidget *window)
{
    const QString key = TDWSettingsKeys::FirstTimeWindowPrefix + window->objectName();
    TDWUserDefaults *defaults = TDWUserDefaults::standard();
    if (defaults->boolForKey(key))
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    defaults->setBool(true, key);
}

void TDWWindowUtilities::setHiddenWithFade(QWidget *view, bool hidden, bool fade)
{
    if (!fade) {
        view->setHidden(hidden);
        return;
    }
    if (!hidden)
        view->setHidden(false);
    const QPointer<QWidget> target(view);
    // Replacing the effect of a fade under way on the view deletes it, which
    // stops that fade's animation short of its end.
    const QPointer<QGraphicsOpacityEffect> effect(new QGraphicsOpacityEffect(view));
    view->setGraphicsEffect(effect);
    QPropertyAnimation animation(effect, "opacity");
    animation.setDuration(int(TDWClock::duration(FadeDuration).count()));
    animation.setStartValue(hidden ? 1.0 : 0.0);
    animation.setEndValue(hidden ? 0.0 : 1.0);
    QEventLoop loop;
    // Ended or stopped short: an animation stopped short never says it finished,
    // and waiting for that would keep this call (and its caller) forever.
    QObject::connect(&animation, &QAbstractAnimation::stateChanged, &loop, [&loop](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Stopped)
            loop.quit();
    });
    animation.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A later fade of the view, begun meanwhile, has the last word; so does the view's end.
    if (!target || !effect || target->graphicsEffect() != effect)
        return;
    // The effect goes with the animation, so a visible view draws as before.
    target->setGraphicsEffect(nullptr);
    if (hidden)
        target->setHidden(true);
}
