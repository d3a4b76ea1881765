/*
 * Refuses every resource a page asks for: it returns an empty variant and only counts the request.
 */
#include "ui/browser/TDWPreviewBrowser.h"

TDWPreviewBrowser::TDWPreviewBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

QVariant TDWPreviewBrowser::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    ++m_refused;
    return {};
}
