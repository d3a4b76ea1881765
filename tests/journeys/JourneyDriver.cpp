/*
 * Drives the application's widgets as a user would, from test code that waits on them. Every
 * touch, such as a click, a key, a paste or a menu choice, is posted into the application's event
 * loop through post, holding its widget in a QPointer so that a widget gone by then is skipped;
 * readings go through gui. Since posted touches land later, most methods follow a touch with
 * waitFor on its visible effect, and waitFor ends the journey by throwing Abandoned, after a
 * failure and a picture, when the effect never comes. Text is matched in its readable form, drags
 * are made by the external xdotool program on screen coordinates, and pictures are numbered grabs
 * of the whole screen.
 */
#include "JourneyDriver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace journey {

namespace {

// What a button or a menu item says, as a user reads it.
QString readable(QString text)
{
    // Mnemonic marks go and three dots become an ellipsis: "&Restore..." reads as "Restore…".
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("..."), QStringLiteral("…"));
    return text.trimmed();
}

bool reads(const QString &text, const QString &wanted)
{
    return readable(text) == readable(wanted);
}

QModelIndex findRow(const QAbstractItemView *view, const QString &text, int column)
{
    const QAbstractItemModel *model = view->model();
    if (!model || model->rowCount() == 0)
        return {};
    // Exact text in the given column, searched through children too, starting at row 0; only the
    // first hit is kept. An empty model returns an invalid index before index(0, column) is asked
    // for.
    const QModelIndexList found = model->match(model->index(0, column), Qt::DisplayRole, text, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

// The row's place in the view's viewport, scrolled into sight.
QPoint rowPoint(QAbstractItemView *view, const QModelIndex &index)
{
    // Scrolled first, so the centre of the visual rect lies inside the viewport and a click there
    // lands on the row.
    view->scrollTo(index);
    return view->visualRect(index).center();
}

} // namespace

Driver::Driver(QString picturesFolder)
    : m_pictures(std::move(picturesFolder))
{
    // Creates the folder and any missing parents; every picture is saved there.
    QDir().mkpath(m_pictures);
}

void Driver::post(std::function<void()> touch) const
{
    // Queued on qApp: the touch runs later in the event loop of qApp's thread, not inside this
    // call.
    QMetaObject::invokeMethod(qApp, std::move(touch), Qt::QueuedConnection);
}

bool Driver::waitFor(const std::function<bool()> &condition, const QString &what, int limitMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Polls every 40 ms. On timeout a failure is recorded, the screen is pictured as
    // waited-in-vain and Abandoned is thrown, so true is the only value returned.
    while (!gui(condition)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "Waited in vain for " << what.toStdString();
            picture(QStringLiteral("waited-in-vain"));
            throw Abandoned();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return true;
}

QWidget *Driver::waitForWindow(const std::function<bool(QWidget *)> &match, const QString &what, int limitMs) const
{
    QPointer<QWidget> found;
    waitFor(
        [&] {
            // Visible alone is not enough: the window must have a native handle that is exposed,
            // so a window asked to show but not yet on screen is passed over.
            for (QWidget *candidate : QApplication::topLevelWidgets()) {
                // Shown on the screen, not only asked to be.
                if (candidate->isVisible() && candidate->windowHandle() && candidate->windowHandle()->isExposed() && match(candidate)) {
                    found = candidate;
                    return true;
                }
            }
            return false;
        },
        what, limitMs);
    // Held as a QPointer, so a window destroyed after the match comes back null.
    return found;
}

QWidget *Driver::window(const QString &title) const
{
    // A title substring match; the first top-level widget in Qt's list that fits is taken.
    return waitForWindow([&](QWidget *w) { return w->windowTitle().contains(title); }, QStringLiteral("the window “%1”").arg(title));
}

QWidget *Driver::windowShowing(const QString &text) const
{
    return waitForWindow(
        [&](QWidget *w) {
            // A tool window is a child of its parent window: its labels are not the parent's.
            for (const QLabel *label : w->findChildren<QLabel *>())
                if (label->window() == w && label->isVisible() && label->text().contains(text))
                    return true;
            return false;
        },
        QStringLiteral("a window showing “%1”").arg(text));
}

bool Driver::isShown(const QString &title) const
{
    // One look, with no waiting.
    return gui([&] {
        for (QWidget *candidate : QApplication::topLevelWidgets())
            if (candidate->isVisible() && candidate->windowTitle().contains(title))
                return true;
        return false;
    });
}

QMessageBox *Driver::messageBox(const QString &text) const
{
    QWidget *found = waitForWindow(
        [&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            // Text and informative text are joined, so the phrase may sit in either part.
            return box && (box->text() + QLatin1Char('\n') + box->informativeText()).contains(text);
        },
        QStringLiteral("a message “%1”").arg(text));
    return qobject_cast<QMessageBox *>(found);
}

QFileDialog *Driver::fileDialog() const
{
    return qobject_cast<QFileDialog *>(waitForWindow([](QWidget *w) { return qobject_cast<QFileDialog *>(w) != nullptr; }, QStringLiteral("a file dialog")));
}

void Driver::click(QWidget *widget, QPoint at, Qt::KeyboardModifiers modifiers) const
{
    EXPECT_TRUE(widget) << "nothing to click";
    post([target = QPointer<QWidget>(widget), at, modifiers] {
        if (!target)
            return;
        // A null point means the centre; for a check box or radio button it means x = min(8, width
        // / 2) at mid height, so a box 200 wide and 20 high is clicked at (8, 10) and one 10 wide
        // at (5, 10).
        QPoint point = at.isNull() ? target->rect().center() : at;
        // A box or a radio button takes clicks on its mark and its text, not on the rest of its row.
        if (at.isNull() && (qobject_cast<QCheckBox *>(target) || qobject_cast<QRadioButton *>(target)))
            point = QPoint(std::min(8, target->width() / 2), target->height() / 2);
        QTest::mouseClick(target, Qt::LeftButton, modifiers, point);
    });
}

void Driver::clickButton(QWidget *window, const QString &text) const
{
    QPointer<QAbstractButton> button;
    waitFor(
        [&] {
            if (!window)
                return false;
            for (QAbstractButton *candidate : window->findChildren<QAbstractButton *>()) {
                // Hidden or disabled buttons are passed over, so the wait also covers a button
                // that becomes enabled later.
                if (candidate->isVisible() && candidate->isEnabled() && reads(candidate->text(), text)) {
                    button = candidate;
                    return true;
                }
            }
            return false;
        },
        QStringLiteral("an enabled button “%1”").arg(text));
    if (button)
        click(button);
}

void Driver::activate(QWidget *widget) const
{
    // Keys go to the active window, as on a desktop: the user's click on the field has made it so.
    QPointer<QWidget> window = gui([&] { return widget ? widget->window() : nullptr; });
    if (!window)
        return;
    post([window] {
        if (!window)
            return;
        window->raise();
        // Raising and activating are both posted; the wait below confirms that the window has
        // really become active.
        window->activateWindow();
    });
    waitFor([&] { return window && QApplication::activeWindow() == window; }, QStringLiteral("the window “%1” to become active").arg(gui([&] { return window ? window->windowTitle() : QString(); })));
}

void Driver::type(QWidget *widget, const QString &text) const
{
    // Activated first, since keys go to the active window.
    activate(widget);
    post([target = QPointer<QWidget>(widget), text] {
        if (!target)
            return;
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(target, text);
    });
}

void Driver::key(QWidget *widget, int key, Qt::KeyboardModifiers modifiers) const
{
    activate(widget);
    post([target = QPointer<QWidget>(widget), key, modifiers] {
        if (target)
            QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    });
}

void Driver::retype(QWidget *lineEdit, const QString &text) const
{
    activate(lineEdit);
    post([target = QPointer<QWidget>(lineEdit), text] {
        if (!target)
            return;
        target->setFocus(Qt::OtherFocusReason);
        // Select all, then delete, so the new text replaces whatever the field held.
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Backspace);
        QTest::keyClicks(target, text);
        // What the name field's completer offers is not the user's choice.
        if (auto *edit = qobject_cast<QLineEdit *>(target.data()); edit && edit->completer() && edit->completer()->popup()->isVisible())
            edit->completer()->popup()->hide();
    });
}

void Driver::paste(QWidget *lineEdit, const QString &text) const
{
    activate(lineEdit);
    post([target = QPointer<QWidget>(lineEdit), text] {
        if (!target)
            return;
        // The clipboard is set and pasted over a selection of everything, putting the whole text
        // in at once.
        QGuiApplication::clipboard()->setText(text);
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    });
}

QModelIndex Driver::rowOf(const QAbstractItemView *view, const QString &text, int column)
{
    // A null view yields an invalid index.
    return view ? findRow(view, text, column) : QModelIndex();
}

QModelIndex Driver::row(QAbstractItemView *view, const QString &text, int column) const
{
    return gui([&] { return findRow(view, text, column); });
}

void Driver::touchRow(QAbstractItemView *view, const QString &text, int column, std::function<void(QAbstractItemView *, QPoint)> touch) const
{
    // The row must exist before the touch is posted; it is looked up again when the touch runs, as
    // the model may have changed in between.
    waitFor([&] { return findRow(view, text, column).isValid(); }, QStringLiteral("the row “%1”").arg(text));
    post([view = QPointer<QAbstractItemView>(view), text, column, touch = std::move(touch)] {
        const QModelIndex index = view ? findRow(view, text, column) : QModelIndex();
        if (index.isValid())
            touch(view, rowPoint(view, index));
    });
}

void Driver::clickRow(QAbstractItemView *view, const QString &text, Qt::KeyboardModifiers modifiers, int column) const
{
    touchRow(view, text, column,
             [modifiers](QAbstractItemView *view, QPoint at) { QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at); });
}

void Driver::rightClickRow(QAbstractItemView *view, const QString &text, int column) const
{
    touchRow(view, text, column, [](QAbstractItemView *view, QPoint at) {
        // QTest's click alone sends no context menu event.
        QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
        // The window system follows a right click with a context menu event.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
    });
}

void Driver::chooseFromMenuBar(QWidget *window, const QString &menu, const QString &item) const
{
    QPointer<QMenuBar> bar = gui([&] { return window ? window->findChild<QMenuBar *>() : nullptr; });
    // Ends this function only, as gtest's ASSERT does in a void function.
    ASSERT_TRUE(bar) << "the window has no menu bar";
    QAction *title = nullptr;
    waitFor(
        [&] {
            // No break: of several visible titles with the same text, the last one is taken.
            for (QAction *candidate : bar->actions())
                if (candidate->isVisible() && reads(candidate->text(), menu))
                    title = candidate;
            return title != nullptr;
        },
        QStringLiteral("the menu “%1”").arg(menu));
    post([bar, title] {
        if (bar)
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
    });
    chooseFromOpenMenu({item});
}

void Driver::chooseFromOpenMenu(const QStringList &path) const
{
    // For {"A", "B"}: A is clicked in the open popup, its submenu is awaited, then B is sought in
    // whichever popup is active then.
    for (qsizetype step = 0; step < path.size(); ++step) {
        const QString &text = path[step];
        QPointer<QMenu> menu;
        QAction *action = nullptr;
        waitFor(
            [&] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                action = nullptr;
                if (!menu)
                    return false;
                for (QAction *candidate : menu->actions())
                    if (candidate->isVisible() && reads(candidate->text(), text))
                        action = candidate;
                return action != nullptr;
            },
            QStringLiteral("the menu item “%1”").arg(text));
        // Reached only when the wait succeeded, since the wait throws otherwise.
        if (!action)
            return;
        // A disabled item is still clicked, after the failure is recorded.
        EXPECT_TRUE(gui([&] { return action->isEnabled(); })) << "the menu item " << text.toStdString() << " is disabled";
        post([menu, action] {
            if (menu)
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        });
        if (step + 1 < path.size())
            waitFor([&] { return action->menu() && action->menu()->isVisible(); }, QStringLiteral("the submenu “%1”").arg(text));
    }
}

void Driver::answerFileDialog(const QString &path) const
{
    QPointer<QFileDialog> dialog = fileDialog();
    ASSERT_TRUE(dialog);
    // Found by Qt's object name for the file dialog's name field.
    QLineEdit *name = child<QLineEdit>(dialog, QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name) << "the file dialog has no name field";
    // The dialog's button with the accept role, whatever its text says.
    QPointer<QAbstractButton> accept = gui([&]() -> QAbstractButton * {
        auto *box = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
        if (!box)
            return nullptr;
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                return button;
        return nullptr;
    });
    ASSERT_TRUE(accept) << "the file dialog has no accepting button";
    // Pasted, as a path copied from elsewhere: typed a key at a time, the
    // dialog's completion selects each folder the path passes through, and
    // its button then opens one of them instead of saving.
    paste(name, path);
    // The pasted path is awaited before the picture and the click.
    waitFor([&] { return name->text() == path; }, QStringLiteral("the path in the file dialog"));
    picture(QStringLiteral("file-dialog"));
    waitFor([&] { return accept->isEnabled(); }, QStringLiteral("the file dialog's button enabled"));
    click(accept);
    // Closed or destroyed both count as done.
    waitFor([&] { return !dialog || !dialog->isVisible(); }, QStringLiteral("the file dialog to close"));
}

void Driver::chooseFileType(const QString &type) const
{
    QPointer<QFileDialog> dialog = fileDialog();
    ASSERT_TRUE(dialog);
    auto *types = child<QComboBox>(dialog, QStringLiteral("fileTypeCombo"));
    ASSERT_TRUE(types) << "the file dialog has no list of file types";
    chooseInCombo(types, type);
}

void Driver::chooseInCombo(QComboBox *combo, const QString &text) const
{
    ASSERT_TRUE(combo);
    // A text not in the combo fails here, before anything is opened.
    const int wanted = gui([&] { return combo->findText(text); });
    ASSERT_GE(wanted, 0) << "no “" << text.toStdString() << "” to choose";
    click(combo);
    QPointer<QAbstractItemView> list = gui([&] { return combo->view(); });
    waitFor([&] { return list && list->isVisible(); }, QStringLiteral("the open list of “%1”").arg(text));
    picture(QStringLiteral("choices"));
    // Keys rather than a click on the entry: the open list ignores a release
    // that comes too soon after it opened.
    post([list, wanted] {
        if (!list)
            return;
        const int from = list->currentIndex().row();
        // Steps from the current row to the wanted one: from 0 to 2 is Down, Down, then Return.
        for (int step = from; step != wanted; step += wanted > from ? 1 : -1)
            QTest::keyClick(list, wanted > from ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Return);
    });
    // Done when the list has closed and the combo holds the wanted row.
    waitFor([&] { return (!list || !list->isVisible()) && combo->currentIndex() == wanted; }, QStringLiteral("“%1” chosen").arg(text));
}

void Driver::drag(QPoint from, QPoint to) const
{
    // The press happens at from, the pointer then moves 6 and 24 pixels on each axis to pass the
    // drag distance, then to 8 pixels short of the target, all in global screen coordinates as
    // onScreen returns them.
    auto run = [](const QStringList &steps) {
        QProcess xdotool;
        xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
        xdotool.start(QStringLiteral("xdotool"), steps);
        // Each run is given a minute and must exit with code 0.
        EXPECT_TRUE(xdotool.waitForFinished(60000) && xdotool.exitCode() == 0) << "xdotool failed";
    };
    auto moves = [](std::initializer_list<QPoint> points) {
        QStringList steps;
        // Each point becomes a move followed by a quarter-second pause.
        for (const QPoint &point : points)
            steps << QStringLiteral("mousemove") << QString::number(point.x()) << QString::number(point.y()) << QStringLiteral("sleep")
                  << QStringLiteral("0.25");
        return steps;
    };
    // Pressed, then past the drag distance; over the target, pausing so that each side sees the moves.
    run(moves({from}) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} + moves({from + QPoint(6, 6), from + QPoint(24, 24), to - QPoint(8, 8)}));
    // Pictured while the button is still held, in the middle of the drag.
    picture(QStringLiteral("dragging"));
    // Moved onto the target and 2 pixels further before the release, so the target sees motion
    // over itself.
    run(moves({to, to + QPoint(2, 2)}) + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")});
}

QPoint Driver::onScreen(QWidget *widget, QPoint at) const
{
    // Global coordinates of the given point, or of the centre when none is given; a null widget
    // gives (0, 0).
    return gui([&] { return widget ? widget->mapToGlobal(at.isNull() ? widget->rect().center() : at) : QPoint(); });
}

QPoint Driver::onScreen(QAbstractItemView *view, const QString &rowText, int column) const
{
    return gui([&] {
        const QModelIndex index = findRow(view, rowText, column);
        // The row is scrolled into sight and its centre mapped out of the viewport; a missing row
        // gives (0, 0).
        return index.isValid() ? view->viewport()->mapToGlobal(rowPoint(view, index)) : QPoint();
    });
}

// Whether a fade is under way on a visible widget: the windows' fades draw
// through an opacity effect that goes when the fade ends.
static bool fading()
{
    // Hidden top-level widgets are skipped.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QGraphicsOpacityEffect *effect : top->findChildren<QGraphicsOpacityEffect *>()) {
            if (effect->isEnabled() && effect->opacity() < 1.0)
                return true;
        }
    }
    return false;
}

void Driver::picture(const QString &name) const
{
    // A picture shows the window as it settles, not halfway through a fade;
    // a fade that never ends is pictured as it stands.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Waits at most two seconds while anything is fading.
    while (gui([] { return fading(); }) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // Numbered by a running count padded to two digits: the third picture, named after-save, is
    // 03-after-save.png.
    const QString path = QDir(m_pictures).filePath(QStringLiteral("%1-%2.png").arg(++m_taken, 2, 10, QLatin1Char('0')).arg(name));
    gui([&] {
        // Window 0 grabs the whole screen; with no primary screen nothing is saved.
        if (QScreen *screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(path);
    });
}

} // namespace journey
