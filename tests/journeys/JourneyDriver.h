#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <type_traits>

class QAbstractItemView;
class QComboBox;
class QFileDialog;
class QMessageBox;

namespace journey {

// Drives the program as a user does, from a thread of its own: every look at
// a widget runs on the GUI thread and every touch (a click, a key, a menu
// item) is posted to it, so that a touch that opens a modal dialog returns at
// once and the next step finds the dialog in the dialog's own event loop.
// Touches go to the real widgets the user would touch; a drag moves the X
// display's own pointer. Every helper that waits gives up after a minute (a
// guard against a hang, never a timing check): the test fails and the
// journey ends there (Driver::Abandoned), as nothing after it would mean much.
class Driver
{
public:
    struct Abandoned
    {
    };

    // Pictures go to `picturesFolder`, numbered in the order they were taken.
    explicit Driver(QString picturesFolder);

    // Runs `look` on the GUI thread and returns its answer.
    template<class F>
    std::invoke_result_t<F> gui(F look) const
    {
        using Result = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(qApp, look, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(qApp, [&] { result = look(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }
    // Runs `touch` on the GUI thread later, without waiting for it.
    void post(std::function<void()> touch) const;

    // Waits until `condition`, looked at on the GUI thread, holds; a failure names `what`.
    bool waitFor(const std::function<bool()> &condition, const QString &what, int limitMs = 60000) const;
    // The visible top-level window that `match` takes, once there is one.
    QWidget *waitForWindow(const std::function<bool(QWidget *)> &match, const QString &what, int limitMs = 60000) const;
    // The visible top-level window whose title contains `title`.
    QWidget *window(const QString &title) const;
    // The visible top-level window that shows a label containing `text`.
    QWidget *windowShowing(const QString &text) const;
    // The visible message box whose text contains `text`.
    QMessageBox *messageBox(const QString &text) const;
    // The visible file dialog.
    QFileDialog *fileDialog() const;
    // Whether a visible top-level window's title contains `title`.
    bool isShown(const QString &title) const;

    // The visible widget of type W named `name` (object name) inside `window`, once there is one.
    template<class W>
    W *child(QWidget *window, const QString &name) const
    {
        QPointer<W> found;
        waitFor(
            [&] {
                for (W *candidate : window ? window->findChildren<W *>(name) : QList<W *>())
                    if (candidate->isVisible() && candidate->window() == window)
                        found = candidate;
                return !found.isNull();
            },
            QStringLiteral("“%1” in its window").arg(name));
        return found;
    }

    // A left click in the middle of `widget` (or at `at`, in its coordinates).
    void click(QWidget *widget, QPoint at = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    // A click on the enabled, visible button of `window` that reads `text` (mnemonics ignored).
    void clickButton(QWidget *window, const QString &text) const;
    // Makes the window of `widget` the active one, as a click into it does.
    void activate(QWidget *widget) const;
    // Keys typed into `widget` (its window made active and the widget given the focus first).
    void type(QWidget *widget, const QString &text) const;
    void key(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    // Replaces the text of a line edit as a user does: select all, type.
    void retype(QWidget *lineEdit, const QString &text) const;

    // Replaces the text of a line edit with `text` pasted from the clipboard.
    void paste(QWidget *lineEdit, const QString &text) const;

    // The row of `view` whose `column` reads `text`, looked for through every
    // expanded level; invalid when none does. On the GUI thread (inside a
    // condition or a look) use rowOf, which does not cross threads.
    static QModelIndex rowOf(const QAbstractItemView *view, const QString &text, int column = 0);
    QModelIndex row(QAbstractItemView *view, const QString &text, int column = 0) const;
    // A click (with modifiers), or a right click with its context menu, on that row.
    void clickRow(QAbstractItemView *view, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int column = 0) const;
    void rightClickRow(QAbstractItemView *view, const QString &text, int column = 0) const;

    // Opens `menu` of `window`'s menu bar and chooses `item` in it.
    void chooseFromMenuBar(QWidget *window, const QString &menu, const QString &item) const;
    // Chooses `item` in the open menu (a context menu, a menu bar's menu, a
    // submenu named first in `path`).
    void chooseFromOpenMenu(const QStringList &path) const;

    // Answers the open file dialog with `path`, pasted into its name field,
    // and its accepting button.
    void answerFileDialog(const QString &path) const;
    // Chooses the file type that reads `type` in the open file dialog's list of types.
    void chooseFileType(const QString &type) const;
    // Chooses the entry that reads `text` in `combo`: a click opens its list,
    // the arrow keys go to the entry and Return takes it.
    void chooseInCombo(QComboBox *combo, const QString &text) const;

    // A drag with the X display's pointer, from one point of the screen to
    // another, as a user's mouse does it.
    void drag(QPoint from, QPoint to) const;
    // The middle of `widget` (or `at` in it), on the screen.
    QPoint onScreen(QWidget *widget, QPoint at = {}) const;
    QPoint onScreen(QAbstractItemView *view, const QString &rowText, int column = 0) const;

    // A picture of the whole screen, named after the step it shows.
    void picture(const QString &name) const;

private:
    // Waits for the row, then `touch`es it on the GUI thread at its place in the viewport.
    void touchRow(QAbstractItemView *view, const QString &text, int column, std::function<void(QAbstractItemView *, QPoint)> touch) const;

    QString m_pictures;
    mutable int m_taken = 0;
};

} // namespace journey
