#include "ui/common/TDWContentView.h"

#include <QApplication>
#include <QStackedLayout>
#include <QWidget>

namespace {

QStackedLayout *stackOf(const QWidget *window)
{
    return qobject_cast<QStackedLayout *>(window->layout());
}

} // namespace

void TDWContentView::set(QWidget *window, QWidget *view)
{
    QStackedLayout *stack = stackOf(window);
    if (!stack)
        stack = new QStackedLayout(window);
    if (stack->indexOf(view) < 0)
        stack->addWidget(view);
    stack->setCurrentWidget(view);
}

QWidget *TDWContentView::current(const QWidget *window)
{
    const QStackedLayout *stack = stackOf(window);
    return stack ? stack->currentWidget() : nullptr;
}

void TDWContentView::dispose(QWidget *view)
{
    if (!view)
        return;
    // A focused button would lose its focus only as the view deletes its
    // children, and a dialog's button, told of it, looks for the dialog's
    // default among those children, some already gone: let the focus go
    // while the view is whole.
    if (QWidget *focused = QApplication::focusWidget(); focused && view->isAncestorOf(focused))
        focused->clearFocus();
    delete view;
}
