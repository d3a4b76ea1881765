/*
 * Builds a preferences window the first time it is needed: a fixed toolbar of exclusive checkable
 * actions sits above a stacked widget that holds one pane per action. Three containers are kept in
 * step by addView, removeViewWithIdentifier and reconfigureToolbar: the identifier order list, the
 * identifier-to-view hash and the identifier-to-action hash. Showing a hidden window destroys
 * every pane, calls the virtual setupToolbar to add them again, then shows the remembered
 * identifier or the first one. displayViewForIdentifier switches the stack's page and sizes the
 * window to toolbar plus pane, either at once or through a parallel opacity-and-size animation. An
 * event filter catches an accepted close of the window and schedules the controller's deletion;
 * the controller owns the window through a unique_ptr.
 */
#include "prefs/DBPrefsWindowController.h"

#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Cross-fade lengths in milliseconds; the slow one is used while Shift is held, if
// m_shiftSlowsAnimation is set.
constexpr int CrossFadeMs = 250;
constexpr int SlowCrossFadeMs = 1250;

// The toolbar puts each label under its icon as drawn: an icon smaller than
// the toolbar's size (a style's fallback often is) would lift its label above
// the others. It is centred on a clear canvas of the toolbar's size instead,
// never scaled up.
QIcon iconOfSize(const QIcon &icon, const QSize &size)
{
    // A null icon, or one already drawn at exactly the toolbar size, goes through unchanged;
    // actualSize does not exceed the size asked for, so any other case is a smaller icon.
    if (icon.isNull() || icon.actualSize(size) == size)
        return icon;
    const QPixmap drawn = icon.pixmap(size);
    const QSize drawnSize = drawn.deviceIndependentSize().toSize();
    // The canvas is in device pixels: at ratio 2, a 32×32 toolbar size gives a 64×64 pixmap marked
    // with ratio 2, so it paints as 32×32 logical pixels.
    QPixmap canvas(size * drawn.devicePixelRatio());
    canvas.setDevicePixelRatio(drawn.devicePixelRatio());
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Offsets are in logical pixels: a 24×24 icon on a 32×32 canvas lands at (4, 4).
    painter.drawPixmap((size.width() - drawnSize.width()) / 2, (size.height() - drawnSize.height()) / 2, drawn);
    painter.end();
    return QIcon(canvas);
}

} // namespace

DBPrefsWindowController::DBPrefsWindowController(TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// Stops a running cross-fade so its size animation and finished handler do not act on the window
// that m_window is about to destroy, and detaches the filter before that destruction.
DBPrefsWindowController::~DBPrefsWindowController()
{
    if (m_viewAnimation)
        m_viewAnimation->stop();
    if (m_window)
        m_window->removeEventFilter(this);
}

// Builds the window on the first call; later calls return the same widget for as long as the
// controller lives.
QWidget *DBPrefsWindowController::window()
{
    if (!m_window)
        windowDidLoad();
    return m_window.get();
}

void DBPrefsWindowController::windowDidLoad()
{
    // The window has no parent and is owned by the unique_ptr, so it is destroyed with the
    // controller.
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(FrameAutosaveName);
    m_window->setWindowTitle(tr("Preferences"));
    m_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new QToolBar(m_window.get());
    m_toolbar->setObjectName(QStringLiteral("DBPreferencesToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The exclusive group unchecks the previously checked action when another is checked; being
    // parented to the toolbar, the group and its actions go with the toolbar.
    m_toolbarGroup = new QActionGroup(m_toolbar);
    m_toolbarGroup->setExclusive(true);
    layout->addWidget(m_toolbar);
    m_contentSubview = new QStackedWidget(m_window.get());
    // With AlignTop the stack keeps its own hint height and stays directly under the toolbar while
    // the window animates to another height.
    layout->addWidget(m_contentSubview, 1, Qt::AlignTop);
    // Lets eventFilter see the window's close event.
    m_window->installEventFilter(this);
}

void DBPrefsWindowController::addView(QWidget *view, const QString &identifier, const QString &label, const QIcon &image, int index)
{
    Q_ASSERT_X(view, "addView", "Attempted to add a nil view when calling -addView:label:image:.");
    if (!view)
        return;
    // Builds the window first, so the toolbar and stack exist even when panes are added before the
    // window is shown.
    window();
    // An out-of-range index, negative or past the end, appends: with two panes, index 5 becomes 2.
    if (index < 0 || index > m_toolbarIdentifiers.size())
        index = int(m_toolbarIdentifiers.size());
    auto *item = new QAction(iconOfSize(image, m_toolbar->iconSize()), label, m_toolbarGroup);
    item->setObjectName(identifier);
    item->setCheckable(true);
    // The identifier is captured by value, so each trigger looks the pane up by name at that
    // moment.
    connect(item, &QAction::triggered, this, [this, identifier] { toggleActivePreferenceView(identifier); });
    // Inserting before the action now at that index keeps the toolbar order the same as
    // m_toolbarIdentifiers; at the end, a null action makes insertAction append.
    QAction *before = index < m_toolbarIdentifiers.size() ? m_toolbarItems.value(m_toolbarIdentifiers.at(index)) : nullptr;
    m_toolbar->insertAction(before, item);
    m_toolbarIdentifiers.insert(index, identifier);
    m_toolbarViews.insert(identifier, view);
    m_toolbarItems.insert(identifier, item);
    // Only the pane shown counts for the window's size. (A pane's size may
    // not depend on its width: the stack would take the height another pane
    // asks for at that width.)
    view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_contentSubview->addWidget(view);
}

void DBPrefsWindowController::removeViewWithIdentifier(const QString &identifier)
{
    const qsizetype position = m_toolbarIdentifiers.indexOf(identifier);
    if (position < 0)
        return;
    QAction *item = m_toolbarItems.take(identifier);
    // The checked state is read before the action is deleted, because deleting it also takes it
    // out of the group.
    const bool wasSelected = item && item->isChecked();
    m_toolbarIdentifiers.removeAt(position);
    QWidget *view = m_toolbarViews.take(identifier);
    delete item;
    if (view) {
        m_contentSubview->removeWidget(view);
        view->deleteLater();
    }
    // When the removed pane was the selected one, the first remaining pane is checked and shown
    // with animation; removing the last pane shows nothing.
    if (wasSelected && !m_toolbarIdentifiers.isEmpty()) {
        const QString first = m_toolbarIdentifiers.first();
        m_toolbarItems.value(first)->setChecked(true);
        displayViewForIdentifier(first, true);
    }
}

void DBPrefsWindowController::showWindow()
{
    QWidget *shown = window();
    // Only a hidden window is rebuilt and placed; a visible one is just brought forward with its
    // current pane.
    if (!shown->isVisible()) {
        reconfigureToolbar();
        TDWWindowUtilities::placeWindow(m_engine, shown);
    }
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void DBPrefsWindowController::reconfigureToolbar()
{
    // Every pane and action is destroyed so that setupToolbar adds fresh ones; here the views are
    // deleted at once rather than from the event loop.
    for (const QString &identifier : QStringList(m_toolbarIdentifiers)) {
        QWidget *view = m_toolbarViews.value(identifier);
        delete m_toolbarItems.value(identifier);
        m_contentSubview->removeWidget(view);
        delete view;
    }
    m_toolbarIdentifiers.clear();
    m_toolbarViews.clear();
    m_toolbarItems.clear();
    // With no current view, the next display has no old pane, so it skips the cross-fade and sizes
    // the window straight away.
    m_currentView = nullptr;
    setupToolbar();
    Q_ASSERT_X(!m_toolbarIdentifiers.isEmpty(), "reconfigureToolbar", "No items were added to the toolbar in -setupToolbar.");
    if (m_toolbarIdentifiers.isEmpty())
        return;
    // The remembered identifier is used only if setupToolbar added a pane of that name; an empty
    // or stale value falls back to the first pane.
    QString chosen = m_engine.defaults().stringForKey(TDWSettingsKeys::LastToolbarIdentifier);
    if (!m_toolbarItems.contains(chosen))
        chosen = m_toolbarIdentifiers.first();
    m_toolbarItems.value(chosen)->setChecked(true);
    displayViewForIdentifier(chosen, false);
}

void DBPrefsWindowController::toggleActivePreferenceView(const QString &identifier)
{
    // Checks the action again for calls that do not come from the action's own trigger.
    if (QAction *item = m_toolbarItems.value(identifier))
        item->setChecked(true);
    displayViewForIdentifier(identifier, true);
    m_engine.defaults().setString(identifier, TDWSettingsKeys::LastToolbarIdentifier);
}

QString DBPrefsWindowController::currentIdentifier() const
{
    // Reverse lookup in the hash: it gives an empty string when no pane is current or the current
    // pane was deleted, since the QPointer then reads null and matches no entry.
    return m_toolbarViews.key(m_currentView);
}

QWidget *DBPrefsWindowController::attachedSheet() const
{
    if (!m_window)
        return nullptr;
    // Only visible, modal QDialog children of the window count (window- or application-modal), and
    // the first one found is returned.
    for (QDialog *dialog : m_window->findChildren<QDialog *>())
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return dialog;
    return nullptr;
}

void DBPrefsWindowController::displayViewForIdentifier(const QString &identifier, bool animate)
{
    QWidget *view = m_toolbarViews.value(identifier);
    if (!view)
        return;
    // The pane shown until now; none at opening (the stack has made the first
    // pane added its current one, but the window is not yet sized to it).
    QWidget *oldView = m_currentView;
    m_currentView = view;
    // Keeps the action's check in step when a pane is chosen from code rather than from the
    // toolbar.
    if (m_toolbarItems.value(identifier) && !m_toolbarItems.value(identifier)->isChecked())
        m_toolbarItems.value(identifier)->setChecked(true);
    // The same pane with no animation running needs nothing. With an animation running, the code
    // goes on so the animation is stopped and the window is set to its final size.
    if (oldView == view && !m_viewAnimation)
        return;
    // The group was started with DeleteWhenStopped, so stopping it also deletes it and the
    // QPointer reads null.
    if (m_viewAnimation)
        m_viewAnimation->stop();
    makeCurrentPage(view);
    // A cross-fade needs all of these: animation asked for, cross-fade enabled, and a different
    // pane shown before; at opening oldView is null.
    if (animate && m_crossFade && oldView && oldView != view) {
        crossFadeView(oldView, view);
        return;
    }
    // Drops any opacity effect an interrupted cross-fade left on this pane.
    view->setGraphicsEffect(nullptr);
    m_window->resize(frameSizeForCurrentView());
}

void DBPrefsWindowController::makeCurrentPage(QWidget *view)
{
    // Every page is reset to Ignored and only the new one gets Preferred; the stack's size hint
    // skips Ignored pages, so with panes 300 and 500 high, showing the first gives a hint of 300.
    for (int i = 0; i < m_contentSubview->count(); ++i)
        m_contentSubview->widget(i)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_contentSubview->setCurrentWidget(view);
    view->setFocus();
}

void DBPrefsWindowController::crossFadeView(QWidget *, QWidget *newView)
{
    // queryKeyboardModifiers reads the keyboard as it is now, not the modifiers of the last event.
    const bool slow = m_shiftSlowsAnimation && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    const int duration = slow ? SlowCrossFadeMs : CrossFadeMs;
    // The group is parented to the controller and deletes itself when it finishes or is stopped.
    auto *group = new QParallelAnimationGroup(this);
    auto *opacity = new QGraphicsOpacityEffect(newView);
    newView->setGraphicsEffect(opacity);
    // Only the new pane fades in, from 0 to 1; the stack has already hidden the old pane, which is
    // why the first parameter goes unused.
    auto *fadeIn = new QPropertyAnimation(opacity, "opacity", group);
    fadeIn->setDuration(duration);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->setEasingCurve(QEasingCurve::InOutQuad);
    // The window's size moves from its current size to the new pane's frame size, in step with the
    // fade.
    auto *resize = new QPropertyAnimation(m_window.get(), "size", group);
    resize->setDuration(duration);
    resize->setStartValue(m_window->size());
    resize->setEndValue(frameSizeForCurrentView());
    resize->setEasingCurve(QEasingCurve::InOutQuad);
    // The QPointer skips a pane deleted during the animation; otherwise the effect is dropped when
    // the animation ends, and focus moves to the next widget in the pane's focus chain.
    connect(group, &QAbstractAnimation::finished, this, [newView = QPointer<QWidget>(newView)] {
        if (newView) {
            newView->setGraphicsEffect(nullptr);
            if (QWidget *next = newView->nextInFocusChain())
                next->setFocus();
        }
    });
    // Kept so a later display call or the destructor can stop it.
    m_viewAnimation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QSize DBPrefsWindowController::frameSizeForCurrentView() const
{
    // The toolbar above the pane shown (the other panes count for nothing);
    // the window's top edge stays where it is, as resizing keeps the position.
    // Pending changes of the pane's own layout (controls shown or hidden) first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout *own = m_currentView ? m_currentView->layout() : nullptr)
        own->activate();
    // Takes the largest of the hint, minimum hint and minimum size. A 400×300 pane under a 350×60
    // toolbar gives 400×360; with no current view the invalid QSize adds -1 to the height.
    const QSize pane = m_currentView ? m_currentView->sizeHint().expandedTo(m_currentView->minimumSizeHint()).expandedTo(m_currentView->minimumSize())
                                     : QSize();
    const QSize toolbar = m_toolbar->sizeHint();
    return QSize(qMax(pane.width(), toolbar.width()), toolbar.height() + pane.height());
}

bool DBPrefsWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Only an accepted close of the window counts, so a close that a handler refused leaves the
    // controller in place; the base filter then lets the event go on.
    if (watched == m_window.get() && event->type() == QEvent::Close && event->isAccepted())
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void DBPrefsWindowController::windowWillClose()
{
    // From the event loop: the window is inside its close event.
    deleteLater();
}
