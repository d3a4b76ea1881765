/*
 * Builds the notices window once: a text browser loaded with the bundled notices page, with every
 * link click handed to the desktop's URL handler instead of being followed inside the browser.
 * showWindow only brings that same window forward.
 */
#include "ui/common/TDWOpenSourceWindowController.h"

#include "platform/foundation/TDWResources.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QDesktopServices>
#include <QFile>
#include <QTextBrowser>

TDWOpenSourceWindowController::TDWOpenSourceWindowController(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_window(std::make_unique<QTextBrowser>())
{
    // placeWindow stores and looks up this window's place under a key built from this object name.
    m_window->setObjectName(QStringLiteral("TDWOpenSourceWindow"));
    m_window->setWindowTitle(tr("Open Source Notices"));
    // Every link goes to the browser; the notices stay as they are.
    m_window->setOpenLinks(false);
    connect(m_window.get(), &QTextBrowser::anchorClicked, this, [](const QUrl &url) { QDesktopServices::openUrl(url); });
    m_window->setContextMenuPolicy(Qt::NoContextMenu);
    // When the resource cannot be opened, the window stays empty and no error is shown.
    QFile notices(TDWResources::path(QStringLiteral("oss"), QStringLiteral("html")));
    if (notices.open(QIODevice::ReadOnly))
        m_window->setHtml(QString::fromUtf8(notices.readAll()));
    m_window->resize(600, 500);
    // Runs after resize, so centring, when no saved place applies, uses the final frame size.
    TDWWindowUtilities::placeWindow(engine, m_window.get());
}

TDWOpenSourceWindowController::~TDWOpenSourceWindowController() = default;

void TDWOpenSourceWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
