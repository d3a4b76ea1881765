#pragma once

#include "platform/foundation/TDWError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// What a folder tree holds, entry by entry: each folder, file and symbolic
// link below the top (path relative to it, in name order), with its kind and
// permission bits, a file's size and SHA-256, a link's target and the user.*
// extended attributes. Links are recorded, never followed. Two trees with
// equal manifests hold the same data; a copy is checked against its source so.
class TDWFolderManifest
{
public:
    struct Entry
    {
        enum class Kind { Folder, File, Link };
        QString path;
        Kind kind = Kind::File;
        quint32 mode = 0;
        qint64 size = 0;
        QByteArray sha256;
        QByteArray linkTarget;
        QMap<QByteArray, QByteArray> attributes;
        bool operator==(const Entry &) const = default;
    };

    // Reads the tree at `folder`. Nothing, with `error` set, when any entry
    // cannot be read, or is neither a folder, a file nor a link.
    static std::optional<TDWFolderManifest> of(const QString &folder, TDWError *error);

    const QList<Entry> &entries() const { return m_entries; }
    bool operator==(const TDWFolderManifest &) const = default;
    // The first entry path in which the two differ; empty when they are equal.
    QString firstDifference(const TDWFolderManifest &other) const;

private:
    bool add(const QString &top, const QString &relative, TDWError *error);

    QList<Entry> m_entries;
};
