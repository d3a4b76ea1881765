#include "browser/TDWQuickLookFolder.h"

#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// Pages of this run; the first carries 1.
qint64 s_pageCounter = 0;
// The preview made of each revision previewed in this run.
QHash<TDWManagedObjectID, QString> s_previews;

} // namespace

QString TDWQuickLookFolder::path()
{
    const QString folder = TDWMasterStore::quickLookFolder();
    // Copies of the user's backed-up files: readable by the user alone.
    if (!TDWPrivateFiles::makeFolder(folder)) {
        tdwLog(QStringLiteral("ERROR: Unable to create directory at %1").arg(folder));
        return {};
    }
    return folder;
}

QString TDWQuickLookFolder::writeHtml(const QString &html)
{
    const QString folder = path();
    if (folder.isEmpty())
        return {};
    ++s_pageCounter;
    const QString file = QDir(folder).filePath(QStringLiteral("quicklook%1.html").arg(s_pageCounter));
    // UTF-16 in host order after its byte-order mark.
    QString text = html;
    text.prepend(QChar(QChar::ByteOrderMark));
    const QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
    TDWError error;
    if (!TDWSafeFile::write(file, bytes, &error, 0600)) {
        tdwLog(QStringLiteral("ERROR: Unable to write html to %1: %2").arg(file, error.description()));
        return {};
    }
    return file;
}

QString TDWQuickLookFolder::readOnlyCopy(const QString &source)
{
    const QString folder = path();
    if (folder.isEmpty())
        return {};
    // A folder of its own keeps the file's name (what the other program shows)
    // without clashing with an earlier copy of another revision.
    const QString copyFolder = TDWFileUtils::createTempDir(folder, QStringLiteral("open.XXXXXX"));
    if (copyFolder.isEmpty())
        return {};
    const QString copy = QDir(copyFolder).filePath(QFileInfo(source).fileName());
    TDWError error;
    if (!TDWSafeFile::copy(source, copy, &error, 0400, TDWSafeFile::Target::CreateOnly)) {
        tdwLog(QStringLiteral("ERROR: Unable to copy %1 to %2: %3").arg(source, copy, error.description()));
        QDir(copyFolder).removeRecursively();
        return {};
    }
    return copy;
}

QString TDWQuickLookFolder::previewOf(const TDWManagedObjectID &revision)
{
    const QString made = s_previews.value(revision);
    // The folder is emptied at launch and at quit, and another store may be open since.
    if (made.isEmpty() || !QFileInfo(made).isFile() || !TDWFileUtils::isInside(made, TDWMasterStore::quickLookFolder())) {
        s_previews.remove(revision);
        return {};
    }
    return made;
}

void TDWQuickLookFolder::setPreviewOf(const TDWManagedObjectID &revision, const QString &path)
{
    if (!revision.isNull() && !revision.isTemporaryID())
        s_previews.insert(revision, path);
}

QString TDWQuickLookFolder::backedUpFilePath(const TDWDocRev &revision)
{
    const QString relative = revision.filePath();
    const std::shared_ptr<TDWDoc> doc = revision.doc();
    if (relative.isEmpty() || !doc)
        return {};
    const QString root = TDWFileMgr::backedUpItemsPathForService(doc->service());
    if (root.isEmpty())
        return {};
    const QString file = QDir::cleanPath(QDir(root).filePath(relative));
    // A stored path with ".." (or an absolute one) must not lead elsewhere.
    if (!TDWFileUtils::isInside(file, root))
        return {};
    return file;
}
