#include "ui/common/TDWWindowUtilities.h"

#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QEvent>
#include <QEventLoop>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

#include <optional>

namespace {

constexpr std::chrono::milliseconds FadeDuration(500);

QString placeKey(const QWidget *window)
{
    return TDWSettingsKeys::WindowPlacePrefix + window->objectName();
}

std::optional<QPoint> savedPlace(const TDWEngineContext &engine, const QWidget *window)
{
    const QStringList parts = engine.defaults().stringForKey(placeKey(window)).split(QLatin1Char(' '));
    bool xOk = false;
    bool yOk = false;
    const QPoint place(parts.value(0).toInt(&xOk), parts.value(1).toInt(&yOk));
    if (parts.size() != 2 || !xOk || !yOk)
        return std::nullopt;
    // A screen unplugged since: the window would open out of sight.
    const QPoint titleBar(place.x() + window->frameGeometry().width() / 2, place.y());
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(titleBar))
            return place;
    return std::nullopt;
}

// Remembers the window's place whenever a shown window moves.
class PlaceKeeper : public QObject
{
public:
    PlaceKeeper(const TDWEngineContext &engine, QWidget *window)
        : QObject(window)
        , m_engine(engine)
    {
        setObjectName(QStringLiteral("placeKeeper"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Move && window->isVisible() && !window->isMinimized())
            m_engine.defaults().setString(QStringLiteral("%1 %2").arg(window->x()).arg(window->y()), placeKey(window));
        return false;
    }

private:
    const TDWEngineContext &m_engine;
};

} // namespace

void TDWWindowUtilities::placeWindow(const TDWEngineContext &engine, QWidget *window)
{
    if (const std::optional<QPoint> place = savedPlace(engine, window)) {
        window->move(*place);
    } else {
        const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        QRect frame = window->frameGeometry();
        if (parent && parent->isVisible()) {
            frame.moveCenter(parent->frameGeometry().center());
        } else if (QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            frame.moveCenter(screen->availableGeometry().center());
        }
        window->move(frame.topLeft());
    }
    if (!window->findChild<QObject *>(QStringLiteral("placeKeeper"), Qt::FindDirectChildrenOnly))
        new PlaceKeeper(engine, window);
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
