/*
 * Builds the menu actions for one account: a separator, a checkable title line, and the status
 * lines for the account's services. The service list is filtered to its active entries once, at
 * construction. menuItemsForAccount queries the status manager once per service, then walks the
 * services again in table order. On that second walk it merges services whose code
 * joinStatusLabels accepts and gives every other code a line of its own. A service whose code is
 * MailAwaitingQuota also gets a Help item. The static font and image helpers give every line the
 * same small font and indent, and the title's dot follows the lowest code found.
 */
#include "ui/statusmenu/TDWStatusAccountItems.h"

#include "dataobjects/TDWAccount.h"
#include "status/TDWStatusMgr.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QHash>
#include <QMap>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// Used for both the status dots and the blank indent image, so every line's icon takes the same
// 16-pixel space.
constexpr int ImageSize = 16;

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWStatusItemMgr", text);
}

// The desktop's small status lights: a filled dot, or a ring for "none".
QIcon statusDot(const QColor &color, bool filled)
{
    // The dot's circle spans 3.5 to 12.5, which centres it at 8 in the 16-pixel square.
    QPixmap pixmap(ImageSize, ImageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (filled) {
        // A filled dot is outlined in a darker shade of its own colour; a ring gets a thicker pen
        // and no fill.
        painter.setPen(QPen(color.darker(140), 1));
        painter.setBrush(color);
    } else {
        painter.setPen(QPen(color, 1.5));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    painter.end();
    return QIcon(pixmap);
}

QAction *disabledLine(const QString &text, QObject *parent)
{
    // Disabled, so the line shows its status but cannot be triggered.
    auto *line = new QAction(text, parent);
    line->setEnabled(false);
    line->setIcon(TDWStatusAccountItems::blankShortImage());
    line->setFont(TDWStatusAccountItems::smallMenuItemFont());
    return line;
}

} // namespace

TDWStatusAccountItems::TDWStatusAccountItems(std::shared_ptr<TDWStatusMgr> statusMgr, QList<TDWServiceConfig> services)
    : m_statusMgr(std::move(statusMgr))
    , m_services(activeServices(services))
{
}

QList<TDWServiceConfig> TDWStatusAccountItems::activeServices(const QList<TDWServiceConfig> &serviceTable)
{
    QList<TDWServiceConfig> active;
    // copy_if keeps the table's order.
    std::copy_if(serviceTable.begin(), serviceTable.end(), std::back_inserter(active), [](const TDWServiceConfig &service) { return !service.disabled; });
    return active;
}

QList<QAction *> TDWStatusAccountItems::menuItemsForAccount(const std::shared_ptr<TDWAccount> &account, TDWManagedObjectContext &moc, bool checked,
                                                              QObject *parent, const std::function<void()> &help) const
{
    QList<QAction *> items;
    // The separator comes first and the title second; the item manager relies on this and takes
    // the title at index 1.
    auto *separator = new QAction(parent);
    separator->setSeparator(true);
    items.append(separator);
    auto *title = new QAction(account->username(), parent);
    title->setCheckable(true);
    title->setChecked(checked);
    items.append(title);

    // First pass: each service's code, and the services sharing each code.
    QHash<QString, qint32> codes;
    // Labels collected per code in table order, so a merged line lists its services in that order.
    QMap<qint32, QStringList> labelsByCode;
    for (const TDWServiceConfig &service : m_services) {
        // One status query per service; the second pass reuses these codes instead of asking
        // again.
        const qint32 code = m_statusMgr->statusForAccount(account, service.id, moc);
        codes.insert(service.id, code);
        labelsByCode[code].append(service.serviceLabel);
    }

    // Second pass: the lines, in table order.
    qint32 lowest = TDWStatusMgr::ServiceDisabled;
    // Grouped codes already written. For example, with services A BackedUp, B MailAwaitingQuota
    // and C BackedUp, the lines are "A, C: …", then "B: …" and its Help item, and C is skipped.
    QList<qint32> shown;
    for (const TDWServiceConfig &service : m_services) {
        const qint32 code = codes.value(service.id);
        const bool grouped = joinStatusLabels(code);
        if (grouped && shown.contains(code))
            continue;
        QString label = service.serviceLabel;
        if (grouped) {
            label = labelsByCode.value(code).join(QStringLiteral(", "));
            shown.append(code);
        }
        // For a merged line, the status text comes from the first service in table order that has
        // this code.
        const QString statusText = m_statusMgr->labelForStatus(code, account, service);
        // The whole "%1: %2" format goes through translation, so a language can reorder label and
        // status.
        const QString lineText = localized("%1: %2").arg(label, statusText);
        // This code is never merged, so each such service gets its own line, each followed by a
        // Help item that calls the help callback.
        if (code == TDWStatusMgr::MailAwaitingQuota) {
            items.append(disabledLine(lineText, parent));
            auto *helpItem = new QAction(localized("Help"), parent);
            helpItem->setIcon(blankShortImage());
            // The lambda holds its own copy of help, so the callback can still run after this call
            // returns. Using parent as the connection's context ends the connection when parent is
            // destroyed.
            QObject::connect(helpItem, &QAction::triggered, parent, [help] { help(); });
            items.append(helpItem);
        } else {
            // When every active service shares this code, the line shows the status text alone;
            // for example, with two services both BackedUp, the single merged line has no label.
            const bool everyService = labelsByCode.value(code).size() == m_services.size();
            items.append(disabledLine(everyService ? statusText : lineText, parent));
        }
        // lowest starts at ServiceDisabled, so an account with no active services keeps that value
        // and gets the grey ring.
        lowest = std::min(lowest, code);
    }
    // Set after the loop, because the image depends on every service's code.
    title->setIcon(accountStatusImage(lowest));
    return items;
}

bool TDWStatusAccountItems::joinStatusLabels(qint32 status)
{
    switch (status) {
    case TDWStatusMgr::LoginRequired:
    case TDWStatusMgr::BackupInProgress:
    case TDWStatusMgr::BackedUp:
    case TDWStatusMgr::ServiceDisabled:
    case TDWStatusMgr::BackupDirMissing:
        return true;
    default:
        return false;
    }
}

QIcon TDWStatusAccountItems::accountStatusImage(qint32 status)
{
    // A grey ring for disabled, no dot while a backup is in progress, a green dot for BackedUp and
    // MailAwaitingQuota, and a red dot for any other code.
    switch (status) {
    case TDWStatusMgr::ServiceDisabled:
        return statusDot(QColor(0x8a, 0x8a, 0x8a), false);
    case TDWStatusMgr::BackupInProgress:
        return blankShortImage();
    case TDWStatusMgr::BackedUp:
    case TDWStatusMgr::MailAwaitingQuota:
        return statusDot(QColor(0x2e, 0xb8, 0x3c), true);
    default:
        return statusDot(QColor(0xe0, 0x3a, 0x32), true);
    }
}

QFont TDWStatusAccountItems::smallMenuItemFont()
{
    // The status lines are set 11 points against a menu font of 14: the same
    // proportion of this desktop's menu font.
    QFont font = QApplication::font("QMenu");
    // Scales by 11/14; for example, a 10-point menu font gives about 7.86 points.
    font.setPointSizeF(font.pointSizeF() * 11.0 / 14.0);
    return font;
}

QIcon TDWStatusAccountItems::blankShortImage()
{
    // A fully transparent pixmap: it takes up an icon's space without drawing anything.
    QPixmap pixmap(ImageSize, ImageSize);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}
