#include "ui/browser/TDWFileIcons.h"

#include "ui/browser/TDWEntryIconDrawing.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <iterator>

namespace {

QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    const QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// The source tree's kinds of entry by the icon names the tree gives them: the
// theme's icons for the kind, best first, then the glyph drawn for it. A
// theme's file-type icons would not do: many draw mail, contacts and
// calendars as one plain text file.
struct EntryIcon
{
    const char *name;
    const char *themeNames[2];
    TDWEntryIconDrawing::Glyph glyph;
};

using Glyph = TDWEntryIconDrawing::Glyph;
const EntryIcon EntryIcons[] = {
    {"mbox", {"mail-unread", "internet-mail"}, Glyph::Envelope},
    {"vcf", {"x-office-address-book", "contact-new"}, Glyph::Person},
    {"ics", {"x-office-calendar", "appointment-new"}, Glyph::Calendar},
    {"ToolbarDocumentsFolderIcon", {"folder-documents", "x-office-document"}, Glyph::Document},
    {"reader", {"application-rss+xml", nullptr}, Glyph::Feed},
    {"BookmarkIcon", {"user-bookmarks", "bookmark-new"}, Glyph::Bookmark},
    {"tag", {"tag", nullptr}, Glyph::Tag},
};

QIcon entryIcon(const EntryIcon &entry)
{
    for (const char *themeName : entry.themeNames)
        if (const QIcon icon = themeName ? QIcon::fromTheme(QString::fromLatin1(themeName)) : QIcon(); !icon.isNull())
            return icon;
    return TDWEntryIconDrawing::icon(entry.glyph, QApplication::palette().color(QPalette::Text));
}

} // namespace

QIcon TDWFileIcons::iconForItem(const QString &extension, bool isGrouping)
{
    if (isGrouping)
        return iconNamed(QStringLiteral("folder"));
    const QString key = extension.toLower();
    auto found = m_byExtension.constFind(key);
    if (found != m_byExtension.constEnd())
        return *found;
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
    const auto entry = std::find_if(std::begin(EntryIcons), std::end(EntryIcons), [&name](const EntryIcon &e) { return name == QLatin1String(e.name); });
    QIcon icon;
    if (entry != std::end(EntryIcons))
        icon = entryIcon(*entry);
    else if (name == QLatin1String("folder"))
        icon = themeIcon(name, QStyle::SP_DirIcon);
    else
        // Other names: a theme icon, else a file extension's icon.
        icon = QIcon::fromTheme(name);
    if (icon.isNull())
        icon = iconForItem(name, false);
    m_byName.insert(name, icon);
    return icon;
}
