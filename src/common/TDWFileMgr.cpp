/*
 * Builds the process-wide folder layout from a data directory and an engine context and publishes
 * it through an atomic pointer, so path getters on any thread read it without a lock. setDataDir()
 * derives every path, makes the data and temporary folders and publishes; initData() and
 * initAltDataDir() call it under a mutex and set the flag that lets later initData() calls return
 * at once, while reset() and contextEnding() withdraw the layout. Each getter reads the published
 * layout, and the chosen backup folder is read from the settings on every call. A folder that
 * cannot be made goes to the installed fatal handler, or by default ends the application.
 */
#include "common/TDWFileMgr.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgrError.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

const QString ProductFolder = QStringLiteral("Tidewell");

// A default-made Layout has every path empty and both pointers null; layout() answers with such a
// one when nothing is published.
struct Layout
{
    QString appSupportDir;
    QString dataFilePath;
    QString defaultBackupLocation;
    QString altBookmarkFileLocation;
    QString tmpDirPath;
    // Full paths under the data directory, by service id.
    QHash<QString, QString> itemListXmlPaths;
    // Only the service's folder name: backedUpItemsPathForService() joins it with the backup
    // folder on each call, since the chosen folder can change.
    QHash<QString, QString> itemDirs; // by service id
    // The context that set the layout up, and its settings; null in none.
    const TDWEngineContext *engine = nullptr;
    TDWUserDefaults *defaults = nullptr;
};

// The layout is built whole and then published, so a reader on another
// thread sees either no layout or a complete one. Layouts are never freed: a
// reader may still hold one, and there is one per run (more only in tests).
std::atomic<const Layout *> &currentSlot()
{
    // Written with release and read with acquire, so a reader that sees the pointer also sees
    // every field written before publish().
    static std::atomic<const Layout *> slot = nullptr;
    return slot;
}

void publish(std::unique_ptr<const Layout> layout)
{
    static std::mutex mutex;
    // Every published layout is kept until the process ends, so a pointer a reader loaded stays
    // valid after another layout replaces it.
    static std::vector<std::unique_ptr<const Layout>> kept;
    std::lock_guard lock(mutex);
    currentSlot().store(layout.get(), std::memory_order_release);
    // Publishing null empties the slot and keeps nothing.
    if (layout)
        kept.push_back(std::move(layout));
}

std::atomic<bool> &hasData()
{
    // Set once a layout is in place; initData() reads it before taking the mutex so later calls
    // return without locking.
    static std::atomic<bool> flag = false;
    return flag;
}

std::mutex &initMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex &handlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

TDWFileMgr::FatalHandler &fatalHandler()
{
    // Empty until setFatalHandler() is called; fail() then falls back to quitApplication().
    static TDWFileMgr::FatalHandler handler;
    return handler;
}

// Quitting through the event loop lets the application close its stores; the
// request is queued so it also works before the loop has started.
void quitApplication(const TDWError &)
{
    // With an application the exit is queued on the main thread; without one the process ends here
    // and now.
    if (QCoreApplication::instance())
        TDWMainThread::post([] { QCoreApplication::exit(EXIT_FAILURE); });
    else
        std::exit(EXIT_FAILURE);
}

void fail(const TDWError &error)
{
    // The handler is copied under the lock and called outside it, so a handler that calls
    // setFatalHandler() does not deadlock and a concurrent setter cannot change it mid-call.
    TDWFileMgr::FatalHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = fatalHandler();
    }
    if (handler)
        handler(error);
    else
        quitApplication(error);
}

void failBecauseFileIsInTheWay(const QString &message)
{
    tdwLog(QStringLiteral("ERROR: %1").arg(message));
    fail(TDWFileMgrError::make(TDWFileMgrError::FileInTheWay, message));
}

// Appends one path component, as a component even if it begins with "/".
QString appendComponent(const QString &base, QString component)
{
    // QDir::filePath() returns an absolute component unchanged, so leading slashes are stripped
    // first: base "/data" and "//x" give "/data/x".
    while (component.startsWith(QLatin1Char('/')))
        component.remove(0, 1);
    return QDir(base).filePath(component);
}

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    // A dangling link makes exists() false but still takes the name, so it counts as something
    // there.
    return info.exists() || info.isSymLink();
}

QString standardFolder(QStandardPaths::StandardLocation location)
{
    QString base = QStandardPaths::writableLocation(location);
    // Without a writable standard location the product folder goes under the system temporary
    // folder.
    if (base.isEmpty())
        base = QDir::tempPath();
    return appendComponent(base, ProductFolder);
}

const Layout *currentLayout()
{
    return currentSlot().load(std::memory_order_acquire);
}

// The layout start-up set; before it did, an empty one that answers every
// request empty.
const Layout &layout()
{
    if (const Layout *layout = currentLayout())
        return *layout;
    tdwLog(QStringLiteral("ERROR: A path was asked for before start-up set up the folder layout."));
    static const Layout none;
    return none;
}

// A path inside the data directory; empty when there is none.
QString inDataDir(const QString &component)
{
    const QString dataDir = layout().appSupportDir;
    // Empty instead of a path relative to the working directory.
    return dataDir.isEmpty() ? QString() : appendComponent(dataDir, component);
}

} // namespace

void TDWFileMgr::setFatalHandler(FatalHandler handler)
{
    std::lock_guard lock(handlerMutex());
    fatalHandler() = std::move(handler);
}

QString TDWFileMgr::defaultDataDir()
{
    return standardFolder(QStandardPaths::GenericDataLocation);
}

QString TDWFileMgr::defaultTempDir()
{
    return standardFolder(QStandardPaths::GenericCacheLocation);
}

bool TDWFileMgr::setDataDir(const TDWEngineContext &engine, const QString &path)
{
    bool ok = true;
    // createDir() has already called the fatal handler when it fails.
    if (!existsAt(path)) {
        ok = createDir(path);
    } else if (!QFileInfo(path).isDir()) {
        failBecauseFileIsInTheWay(QStringLiteral("Tidewell's data folder %1 is a file, not a folder").arg(path));
        ok = false;
    }

    auto layout = std::make_unique<Layout>();
    layout->engine = &engine;
    layout->defaults = &engine.defaults();
    const QList<TDWServiceConfig> services = engine.serviceTable().serviceConfigs();
    if (services.isEmpty())
        tdwLog(QStringLiteral("ERROR: The service table is not loaded, so no list folders are known."));
    for (const TDWServiceConfig &service : services) {
        // Services without an id are skipped, and an empty listDir or itemDir leaves no entry, so
        // the lookups for that service answer empty.
        if (service.id.isEmpty())
            continue;
        if (!service.listDir.isEmpty())
            layout->itemListXmlPaths.insert(service.id, appendComponent(path, service.listDir));
        if (!service.itemDir.isEmpty())
            layout->itemDirs.insert(service.id, service.itemDir);
    }

    layout->tmpDirPath = defaultTempDir();
    TDWPrivateFiles::makeFolder(layout->tmpDirPath); // a failure shows in the checks below
    if (!existsAt(layout->tmpDirPath)) {
        // createDir() comes first in the expression so it still runs when `ok` is already false.
        ok = createDir(layout->tmpDirPath) && ok;
    } else if (!QFileInfo(layout->tmpDirPath).isDir()) {
        failBecauseFileIsInTheWay(QStringLiteral("Tmp dir is a file"));
        ok = false;
    }

    // These paths are derived even when a folder could not be made.
    layout->dataFilePath = appendComponent(path, QStringLiteral("TidewellData.sqlite3"));
    layout->defaultBackupLocation = appendComponent(path, QStringLiteral("backups"));
    layout->altBookmarkFileLocation = appendComponent(path, QStringLiteral("backuplocation.bookmarkfile"));
    layout->appSupportDir = path;
    // Replaces any earlier layout; readers holding the old one can go on using it.
    publish(std::move(layout));
    return ok;
}

bool TDWFileMgr::createDir(const QString &path)
{
    // Only the last component is made, so the parent must exist; a path already there fails as
    // well, with EEXIST.
    if (::mkdir(QFile::encodeName(path).constData(), TDWPrivateFiles::FolderMode) == 0)
        return true;
    // errno is saved before logging, which may change it.
    const int code = errno;
    tdwLog(QStringLiteral("ERROR: Unable to create directory at %1: %2").arg(path, TDWError::errnoText(code)));
    tdwLog(QStringLiteral("ERROR: calling terminate because createDir failed"));
    fail(TDWError::fromErrno(TDWFileMgrError::Domain, code, QStringLiteral("Tidewell is unable to create the folder “%1”").arg(path)));
    return false;
}

void TDWFileMgr::initData(const TDWEngineContext &engine)
{
    if (hasData().load(std::memory_order_acquire))
        return;
    std::lock_guard lock(initMutex());
    // A second check under the mutex: a concurrent first caller may have finished while this one
    // waited, and the mutex orders its writes, so a relaxed load is enough.
    if (hasData().load(std::memory_order_relaxed))
        return;
    setDataDir(engine, defaultDataDir());
    // The flag is set even when setDataDir() returned false, so a failed set-up is not retried by
    // later calls.
    hasData().store(true, std::memory_order_release);
}

void TDWFileMgr::initAltDataDir(const TDWEngineContext &engine, const QString &path)
{
    std::lock_guard lock(initMutex());
    // Unlike initData(), this always rebuilds and replaces any layout already published.
    setDataDir(engine, path);
    hasData().store(true, std::memory_order_release);
}

void TDWFileMgr::reset()
{
    std::lock_guard lock(initMutex());
    hasData().store(false, std::memory_order_release);
    publish(nullptr);
}

void TDWFileMgr::contextEnding(const TDWEngineContext &engine)
{
    std::lock_guard lock(initMutex());
    const Layout *layout = currentLayout();
    // A layout set up by another context is left alone.
    if (!layout || layout->engine != &engine)
        return;
    hasData().store(false, std::memory_order_release);
    publish(nullptr);
}

QString TDWFileMgr::dataFilePath()
{
    return layout().dataFilePath;
}

QString TDWFileMgr::backedUpItemsPathForService(const QString &serviceId)
{
    // Empty for an unknown service, instead of the backup folder itself.
    const QString itemDir = layout().itemDirs.value(serviceId);
    if (itemDir.isEmpty())
        return {};
    return appendComponent(backedUpItemsPath(), itemDir);
}

QString TDWFileMgr::backedUpItemsPath()
{
    const QString chosen = altBackupLocation();
    return chosen.isEmpty() ? layout().defaultBackupLocation : chosen;
}

QString TDWFileMgr::altBackupLocation()
{
    const TDWUserDefaults *defaults = layout().defaults;
    // Without a layout there are no settings to read, so the answer is empty and
    // backedUpItemsPath() falls back to a default that is empty too.
    return defaults ? altBackupLocation(*defaults) : QString();
}

QString TDWFileMgr::altBackupLocation(const TDWUserDefaults &defaults)
{
    return defaults.stringForKey(TDWSettingsKeys::AltBackupLocation);
}

bool TDWFileMgr::saveAltBackupLocation(const QString &path)
{
    TDWUserDefaults *defaults = layout().defaults;
    if (!defaults)
        return false;
    if (path.isEmpty()) {
        defaults->removeObjectForKey(TDWSettingsKeys::AltBackupLocation);
    } else {
        // Anything else would put the backups somewhere relative to whatever
        // folder the program happens to run in.
        if (!QDir::isAbsolutePath(path))
            return false;
        // Stored cleaned: "/a/b/../c/" is kept as "/a/c".
        defaults->setString(QDir::cleanPath(path), TDWSettingsKeys::AltBackupLocation);
    }
    const QString bookmark = altLocBookmarkFileLocation();
    // Removed whether or not the file is a dangling link.
    if (QFileInfo::exists(bookmark) || QFileInfo(bookmark).isSymLink()) {
        QFile file(bookmark);
        if (!file.remove())
            tdwLog(QStringLiteral("ERROR: Unable to delete the bookmark file: %1").arg(file.errorString()));
    }
    defaults->setBool(false, TDWSettingsKeys::BackupDirIsMissing);
    return defaults->synchronize();
}

bool TDWFileMgr::checkBackupFolder()
{
    TDWUserDefaults *defaults = layout().defaults;
    if (!defaults)
        return false;
    const QString chosen = altBackupLocation(*defaults);
    // With no chosen folder the default one counts as present.
    const bool there = chosen.isEmpty() || QFileInfo::exists(chosen);
    // The settings are written only when the flag changes: stored false and the chosen folder gone
    // gives there false, so the flag becomes true and is written through.
    if (defaults->boolForKey(TDWSettingsKeys::BackupDirIsMissing) == !there)
        return there;
    defaults->setBool(!there, TDWSettingsKeys::BackupDirIsMissing);
    defaults->synchronize();
    return there;
}

QString TDWFileMgr::itemListXmlPathForService(const QString &serviceId)
{
    return layout().itemListXmlPaths.value(serviceId);
}

QString TDWFileMgr::tempPath()
{
    return layout().tmpDirPath;
}

QString TDWFileMgr::auxiliaryStoresDir()
{
    const QString path = inDataDir(QStringLiteral("Auxiliary Stores"));
    // Nothing is made without a data directory; the path comes back whether or not making it
    // worked.
    if (!path.isEmpty() && !existsAt(path))
        TDWPrivateFiles::makeFolder(path);
    return path;
}

QString TDWFileMgr::altLocBookmarkFileLocation()
{
    return layout().altBookmarkFileLocation;
}

QString TDWFileMgr::stagingRecordPath()
{
    return inDataDir(StagingRecordName);
}

QString TDWFileMgr::appSupportDir()
{
    // Unlike the getters above, nothing is logged when no layout is set.
    const Layout *layout = currentLayout();
    return layout ? layout->appSupportDir : QString();
}

QString TDWFileMgr::defaultBackupLocation()
{
    const Layout *layout = currentLayout();
    return layout ? layout->defaultBackupLocation : QString();
}
