#pragma once

#include "agent/TDWListRetrievalOperation.h"
#include "common/TDWServiceConfig.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWFetchAhead.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/http/TDWHttpResponse.h"
#include "platform/store/TDWPersistentStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

class TDWDocListEntryProcessor;
class TDWEngineContext;
class TDWHttpClient;
class TDWJsonReader;
class TDWManagedObjectContext;
class TDWParser;
class TDWServiceDelegate;
class TDWDocEntry;
class TDWNewRevisionArchives;
class TDWUnchangedDocEntries;

// Retrieves the list of one account's items for one HTTP API service within
// one backup iteration and brings the account-and-service store up to date
// with it: the pages are fetched one after another with the account's bearer
// token, each kept as a file and parsed by the class the service table names,
// and their entries stored page after page, in order. A complete full
// run then marks what it did not see as deleted; every successful run prunes
// old revisions and list pages and records itself (with Drive's change id).
//
// The run is one blocking pass in main() on the list queue's worker thread
// (the HTTP layer has a blocking client for workers); cancel() ends the page
// in flight. Every ending goes through finish(bool) exactly once, after the
// last page handed to the storing is stored. The pages go through stages of
// the run's own, each on a queue of one job at a time: while a page is saved,
// the next one is processed, the one after has its unchanged entries read
// from their rows, and those after that are kept and parsed, up to
// PagesReadAhead of them waiting for the reading; a page is fetched from the
// moment the parser finds its URL. So the server's time and ours overlap.
//
// Nothing is marked deleted from a listing that failed, ended early, could not
// be parsed or held no entries at all: only a run that read every page and saw
// something speaks for the account's whole list.
class TDWDocListRetrievalOperation : public TDWListRetrievalOperation
{
    Q_OBJECT

public:
    // What a change id field holds when no change id is known.
    static constexpr qint64 NoChangeId = std::numeric_limits<qint64>::max();
    // Parsed pages that may wait for the reading of their stored rows: a page
    // slow to store (of new or changed items) then holds up neither the
    // fetching nor, once stored, the pages after it, which catch up; the
    // pages waiting are all the run holds beyond what it stores.
    static constexpr int PagesReadAhead = 4;
    // Google's own document types, to which a limited Drive backup is held.
    static const QStringList &googleDocMimeTypes();

    TDWDocListRetrievalOperation(TDWEngineContext &engine, const QString &accountUsername, const QString &service,
                                 const TDWManagedObjectID &backupIterationObjectID, TDWOperationQueue *downloadQueue);
    ~TDWDocListRetrievalOperation() override;

    bool isConcurrent() const override { return true; }
    void cancel() override;

    // The change id an incremental run continues from, or NoChangeId when the
    // previous run left downloads behind or was limited differently.
    qint64 getLastChangeIdWithLimited(bool limited, TDWManagedObjectContext &moc);
    void setLargestChangeId(qint64 changeId) { m_largestChangeId = changeId; }
    // Chooses the endpoints and reads every page.
    void finishStarting();
    // The next endpoint with its templates filled in; null when all were taken.
    QString nextUrlForService();
    // The folder names in use, for the processing's loader; nullopt (logged,
    // and the listing fails) when they cannot be read.
    std::optional<QSet<QString>> folderNamesInUse();
    void checkForMissingBackups();
    // Whether a listing before this one may have stopped after making folders it did not name in a saved row.
    bool listingMayHaveLeftFolders() const;
    // Recorded before this listing makes folders; its recorded end clears it.
    void markListingUnfinished();

    // One page: fetched into statusCode() and responseData(); false when no
    // HTTP answer came (the run has then been finished).
    bool startWithUrl(const QString &url);
    // Keeps, parses and stores the page in statusCode() and responseData();
    // true when nextUrl() names the page to fetch next, false when the run has ended.
    bool processResponse();
    // Appends the service delegate's further endpoints; false on failure.
    bool queueMoreUrls();

    // Ends the run: the completion work of a successful run, the report to the
    // activity monitor, then the operation marked finished.
    void finish(bool ok);
    using TDWListRetrievalOperation::finish;
    void removeTempDir();
    void markOpFinished();
    void processJustDeleted();
    void processDeletedDocParents();
    bool updateCalendars();
    // Items stored under the type labels of old give them the current ones.
    void updateTypes();
    void recordSuccessfulListRetrieval();
    void deleteOldBackups();
    void deleteOldDocListFiles();

    // Entry processing, done by the entry processor the operation owns
    // (`unchanged` and `archives`, when given, read and made ahead for these entries).
    bool processEntries(const QList<TDWDocEntry> &entries, const std::shared_ptr<TDWUnchangedDocEntries> &unchanged = nullptr,
                        const std::shared_ptr<const TDWNewRevisionArchives> &archives = nullptr);
    void obsoleteDoc(const TDWDoc::Ptr &doc, const TDWDocRev::Ptr &latestRev, const QDateTime &obsoletedDate);

    bool altRetrievalMethod() const { return m_altRetrievalMethod; }
    void setAltRetrievalMethod(bool alt) { m_altRetrievalMethod = alt; }
    qint64 statusCode() const { return m_statusCode; }
    void setStatusCode(qint64 status) { m_statusCode = status; }
    const QByteArray &responseData() const { return m_responseData; }
    void setResponseData(const QByteArray &data) { m_responseData = data; }
    const QString &nextUrl() const { return m_nextUrl; }
    qint64 numObjectsRetrieved() const { return m_numObjectsRetrieved; }
    quint64 numFiles() const { return m_numFiles; }
    qint64 startTimestampInteger() const { return m_startTimestampInteger; }
    const QString &serviceFolderType() const { return m_serviceConfig.folderType; }
    const TDWPersistentStorePtr &accountServiceStore() const { return m_accountServiceStore; }
    qint64 previousLargestChangeId() const { return m_previousLargestChangeId; }
    qint64 largestChangeId() const { return m_largestChangeId; }
    bool limited() const { return m_limited; }

protected:
    // The start of the run, then every page.
    void main() override;

private:
    bool isIncremental() const { return m_previousLargestChangeId != NoChangeId; }
    bool start();
    bool requestLargestChangeId();
    void readPages();
    QString includeQuery() const;
    QByteArray accessToken() const;
    bool fetchInProcess(const QString &url, const QByteArray &token);
    // Starts fetching the page in process; fetchInProcess() takes it.
    void fetchAhead(const QString &url, const QByteArray &token);
    // Starts fetching the page at the URL unless it is already coming (or
    // there is none, or pages are fetched another way).
    void fetchNextPage(const QString &url);
    // The run's client, with its open connection, for a request while no other is in flight.
    std::shared_ptr<TDWHttpClient> idleClient();
    std::unique_ptr<TDWParser> makeParser() const;
    void keepPage(const QString &accountDirPath, const QString &suffix);
    bool parsePage(TDWParser &parser, QList<TDWDocEntry> *entries);
    // Gives the page's task lists their tasks, fetched on the run's
    // connection; false (logged) when one list's could not be had.
    bool addTasks(QList<TDWDocEntry> &entries);
    bool chooseNextPage(const TDWParser &parser);
    // Hands the page's entries to the reading of their unchanged rows (which
    // also makes the archives of their new revisions), which hands them on to
    // the processing once the page before is processed; the next page is kept
    // and parsed meanwhile.
    void readEntries(const QList<TDWDocEntry> &entries);
    // Hands the page's entries to the processing, which stores them while the
    // next page's unchanged entries are read.
    void storeEntries(const QList<TDWDocEntry> &entries, const std::shared_ptr<TDWUnchangedDocEntries> &unchanged,
                      const std::shared_ptr<const TDWNewRevisionArchives> &archives);
    // The processing of a page's entries, then its save, handed to the saving
    // when the processor may save it beside the next page's processing.
    void storePage(const QList<TDWDocEntry> &entries, const std::shared_ptr<TDWUnchangedDocEntries> &unchanged,
                   const std::shared_ptr<const TDWNewRevisionArchives> &archives);
    // Waits until fewer than PagesReadAhead pages are handed to the reading
    // and not yet to the processing; false as pagesStored().
    bool pagesRead();
    // Waits for the pages handed to the processing to be saved; false when one
    // of them could not be stored, or the folder names in use could not be read.
    bool pagesStored();
    // Whether every page so far was stored; a failed one is told once.
    bool noPageFailed();
    QDateTime iterationStartTime(TDWManagedObjectContext &moc);
    std::unique_ptr<TDWManagedObjectContext> newMoc() const;

    TDWEngineContext &m_engine;
    TDWOperationQueue *const m_downloadQueue;
    const TDWServiceConfig m_serviceConfig;
    TDWPersistentStorePtr m_accountServiceStore;
    QList<TDWServiceConfig::ListUrl> m_urlObjects;
    qint64 m_urlIndex = 0;
    QString m_nextUrl;
    qint64 m_numObjectsRetrieved = 0;
    QString m_tempDir;
    quint64 m_numFiles = 0;
    const qint64 m_startTimestampInteger;
    std::unique_ptr<TDWServiceDelegate> m_serviceDelegate;
    std::unique_ptr<TDWDocListEntryProcessor> m_entryProcessor;
    qint64 m_previousLargestChangeId = NoChangeId;
    qint64 m_largestChangeId = NoChangeId;
    bool m_limited = false;
    bool m_altRetrievalMethod = false;
    qint64 m_statusCode = 0;
    QByteArray m_responseData;
    std::atomic<bool> m_finished = false;

    std::mutex m_clientMutex; // guards m_client, which cancel() reaches from another thread
    // One client for the change id and every page, so its connection is reused.
    std::shared_ptr<TDWHttpClient> m_client;
    // Reads every JSON page of the run, its buffers kept from page to page;
    // let go (with its buffers) when the run finishes.
    std::unique_ptr<TDWJsonReader> m_pageReader;
    // The page fetched ahead, and its URL.
    QString m_pageUrl;
    TDWFetchAhead<TDWHttpResponse> m_nextPage;
    // Writes the kept pages, one after another, while the run goes on.
    TDWOperationQueue m_pageWriter;
    // Saves the processed pages, one after another, while the next one is processed.
    TDWOperationQueue m_pageSave;
    // Processes the pages' entries, one page after another, while the next
    // page's rows are read; a processed page is queued behind the save of the
    // page before, and the next page processed once that save is done.
    TDWOperationQueue m_pageStore;
    // Reads a page's unchanged rows, then hands the page to the processing,
    // while the next page is fetched and parsed. Its jobs wait for the
    // processing: it goes before it.
    TDWOperationQueue m_pageRead;
    // The two pages that may still be unsaved while the next page's unchanged
    // entries are read: the last one handed to the storing, and the one before
    // in its save. The pages themselves, so that no entry is copied. Only the
    // reading's jobs, one at a time, use it.
    QList<QList<TDWDocEntry>> m_pagesInStore;
    std::atomic<bool> m_folderNamesUnread = false;
    // Set for good by the page that could not be stored: no page after it is saved.
    std::atomic<bool> m_pageStoreFailed = false;
    bool m_pageStoreFailureTold = false;
};
