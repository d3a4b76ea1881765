/*
 * Keeps one process-wide cache of icons for file extensions and theme icon names, each stored in
 * its own map after the first lookup. Names that the theme does not know are resolved as
 * extensions, which go through the MIME database to a theme icon and then to the style's generic
 * file icon.
 */
#include "ui/TDWFileIcons.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace {

// Falls back to the style's standard pixmap when the theme lacks the name.
QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    const QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

} // namespace

TDWFileIcons &TDWFileIcons::shared()
{
    static TDWFileIcons icons;
    return icons;
}

QIcon TDWFileIcons::iconForItem(const QString &extension, bool isGrouping)
{
    if (isGrouping)
        return iconNamed(QStringLiteral("folder"));
    // Lowercased so that "PDF" and "pdf" share one cache entry.
    const QString key = extension.toLower();
    auto found = m_byExtension.constFind(key);
    if (found != m_byExtension.constEnd())
        return *found;
    // Matching on the made-up name "item.<ext>" with MatchExtension means only the extension
    // decides the type and no file is read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("item.") + key, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = themeIcon(type.genericIconName(), QStyle::SP_FileIcon);
    m_byExtension.insert(key, icon);
    return icon;
}

QIcon TDWFileIcons::iconNamed(const QString &name)
{
    auto found = m_byName.constFind(name);
    if (found != m_byName.constEnd())
        return *found;
    // Tree entries name a theme icon ("folder", "tag") or a file extension ("vcf", "ics").
    QIcon icon = name == QLatin1String("folder") ? themeIcon(name, QStyle::SP_DirIcon) : QIcon::fromTheme(name);
    if (icon.isNull())
        icon = iconForItem(name, false);
    m_byName.insert(name, icon);
    return icon;
}
