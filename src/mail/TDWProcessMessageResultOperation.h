#pragma once

#include "common/TDWFileDigest.h"
#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/store/TDWManagedObjectID.h"
#include "status/TDWDownloadedRevision.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class TDWEngineContext;
class TDWMessageFileWriter;

// The message file of one revision and what comes of its download. Before the
// download, prepareFile() gives the writer that the message streams into as
// it arrives (TDWMessageFileWriter, the revision's file in its folder); an
// existing file is replaced only by a complete new one. Once the download is
// over, the operation saves the complete file (synced and renamed into place
// here, not on the connection thread), records the revision's export status
// (backed up, or failed with the download's error, which includes a file that
// could not be written), locks the new file as the settings say and tells the
// activity monitor that the download ended. Runs on the download's writer
// queue, with a store context of its own.
//
// A download of many messages takes the two halves apart: saveFile() for each
// message on its writer queue, then record() for the messages saved meanwhile,
// in one store context and one save. Either way a status is recorded only
// once its file is durably in place: saveFile() syncs the file and its
// folder (its rename), on the writer queue where several run at once, and
// record() first syncs, once for all of them, the folders that hold the
// files' folders (a folder made for a file is an entry there).
class TDWProcessMessageResultOperation : public TDWOperation
{
    Q_OBJECT

public:
    // What the download of a revision needs of it and of its item.
    struct Facts
    {
        bool docFound = false;
        QString docId;
        QString accountUsername;
        QString service;
        QString filePath;
        qint64 exportStatus = 0;
        qint64 flagWord = 0;

        bool operator==(const Facts &) const = default;
    };
    // Where the message files go and how they are made, read once for all the
    // files of a run: mail's items folder (revision paths are relative to it;
    // null when there is none) and whether new files are locked.
    struct Destination
    {
        std::optional<QDir> items;
        bool lockFiles = false;
    };
    static Destination destination(const TDWEngineContext &engine);

    // The facts of one revision; null when it is gone or cannot be read.
    static std::optional<Facts> readFacts(const TDWEngineContext &engine, const TDWManagedObjectID &docRevId);
    // The facts of the revisions (row ids) of one store in one query, by row
    // id; those gone are left out. Null when they cannot be read.
    static std::optional<QHash<qint64, Facts>> readFacts(const TDWEngineContext &engine, const QString &storeIdentifier, const QList<qint64> &docRevRows);

    // `engine` outlives the operation.
    TDWProcessMessageResultOperation(const TDWEngineContext &engine, const TDWManagedObjectID &docRevId);

    // The writer for the revision's message file, its folder made; null when
    // there is nowhere to write (logged, the monitor told): the revision then
    // keeps its status and is asked for again by a later pass (the monitor
    // told here that the download began and stopped). The monitor hears here
    // that a prepared file's download began, unless `beganToTell` is given:
    // the revision goes there, and the caller tells the monitor of those
    // together (downloadsBegan()) before any can be told ended (one whose
    // values were not found is told here all the same).
    //
    // `recordedFolder`, when given, is a folder that holds a file recorded
    // before and open now (the earlier revision's, copied from): it is there,
    // and its entry in the folder above was synced before that file was
    // recorded. A file in it needs neither its folder made nor any folder
    // above synced (the writer syncs the folder itself for the new name).
    //
    // `known`, when given, are the revision's facts read a moment before with
    // those of the revisions after it (readFacts()); else they are read here.
    // `destination`, when given, is the run's (destination()); else it is read
    // here.
    std::shared_ptr<TDWMessageFileWriter> prepareFile(QList<TDWDownloadedRevision> *beganToTell = nullptr, const QString &recordedFolder = {},
                                                      const Facts *known = nullptr, const Destination *destination = nullptr);
    // The download's error, null when the message file is in place.
    void setInputError(const TDWError &inputError) { m_inputError = inputError; }

    // The first half: the complete file synced and renamed into place, its
    // folder synced, the folders above it not yet (a file that cannot be
    // saved becomes the download's error).
    void saveFile();
    // The downloads that ended, with their export statuses, for the monitor.
    using Ended = QList<std::pair<TDWDownloadedRevision, qint64>>;
    using TellEnded = std::function<void(const Ended &ended)>;
    // The second half, for results whose files were saved. The monitor hears
    // of the ends whose values are known through `tellEnded` when given (in
    // a hand-over of the caller's, with what it must tell first), else in one
    // hand-over; of the others after it.
    static void record(const TDWEngineContext &engine, const QList<TDWProcessMessageResultOperation *> &results, const TellEnded &tellEnded = {});

protected:
    void main() override;

private:
    void logFailure() const;
    // Appended to `beganToTell` when given and the values are known, else told now.
    void tellMonitorBegan(QList<TDWDownloadedRevision> *beganToTell) const;
    void tellMonitorStopped(qint64 exportStatus) const;

    const TDWEngineContext &m_engine;
    TDWDownloadedRevision m_revision;
    QString m_path;
    // The folders above the file's own, synced before the status is
    // recorded, so the file's folder is found again after a crash.
    QStringList m_foldersToSync;
    std::shared_ptr<TDWMessageFileWriter> m_file;
    // The saved file's length and digest, recorded with its status.
    std::optional<TDWFileDigest> m_writtenFile;
    TDWError m_inputError;
};
