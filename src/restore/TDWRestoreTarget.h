#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWMailboxFormat.h"

#include <QString>

// Where a restore the user started from the browser, or an export, writes:
// never straight into the path the user chose. It fills a hidden staging
// folder next to that path (TDWSafeFile's, listed for the start-up sweep), and
// only one that ended well takes the path: in one exchange with what was there
// when it was prepared, else only while the path is still free. So one that
// fails, is cancelled or is killed leaves the user's existing file or folder
// as it was, and no part of a result under the chosen name. The backup
// folder, the data folder and folders holding them are refused.
class TDWRestoreTarget
{
public:
    enum class Kind {
        File,    // the restore writes the file itself at the staged path
        Folder,  // the staged path is made as an empty folder first
        Mailbox, // the staged path is made as a mailbox folder first
    };

    // What a mailbox of the format is made as: a mailbox folder, a Maildir's
    // folder, an mbox file.
    static Kind kindOfMailbox(TDWMailboxFormat format);

    // Prepares the staging folder for `path` (absolute). `mailboxUUID`: the
    // root mailbox's, for Kind::Mailbox. False with `error` set when the path
    // is refused or nothing can be made next to it.
    bool prepare(const QString &path, Kind kind, const QString &mailboxUUID, TDWError *error);

    // Whether `path` is refused: the backup or data folder, a folder holding
    // them or anything inside them.
    static bool isRefused(const QString &path);
    // Whether a staging folder is there, from `prepare` until `commit` or `discard`.
    bool isPrepared() const { return !m_stagingFolder.isEmpty(); }

    // Where the restore writes: a name inside the staging folder.
    const QString &stagedPath() const { return m_stagedPath; }
    const QString &path() const { return m_path; }
    // The staging folder, from `prepare` until `commit` or `discard`.
    const QString &stagingFolder() const { return m_stagingFolder; }

    // The staged result takes the path; what was there is removed after.
    // False with `error` set when nothing was restored or the old item cannot
    // be moved aside: the path is then left as it was.
    bool commit(TDWError *error);
    // Removes the staging folder and a placeholder (a name reserved by
    // `TDWFileUtils::createEntryWithExtensionIn`) that nothing replaced.
    void discard();

    // Marks the path as a placeholder this restore made, removed by `discard`.
    void setPlaceholder(bool placeholder) { m_placeholder = placeholder; }

    // The prefix of staging folders' names.
    static inline const QString StagingPrefix = TDWSafeFile::StagingPrefix;

private:
    QString m_path;
    QString m_record;
    QString m_stagingFolder;
    QString m_stagedPath;
    bool m_placeholder = false;
    bool m_replacing = false; // something was at the path when prepared
};
