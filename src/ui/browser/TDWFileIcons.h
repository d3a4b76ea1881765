#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

// The icons of the browser: an item's by its file extension (the icon theme's
// icon for the extension's MIME type), a grouping's "folder", a tree entry's
// by its icon name (each kind of entry its own: the theme's icon for the kind,
// else one drawn for it; other names a theme icon or an extension). Looked up
// once per name and kept in the engine context (part<TDWFileIcons>()) until it
// goes; main thread only.
class TDWFileIcons
{
public:
    QIcon iconForItem(const QString &extension, bool isGrouping);
    QIcon iconNamed(const QString &name);

private:
    QHash<QString, QIcon> m_byExtension;
    QHash<QString, QIcon> m_byName;
};
