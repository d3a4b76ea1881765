#pragma once

#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWPersistentStore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class TDWDocRev;
class TDWEngineContext;

// Saved Reader articles of one account as a bookmarks HTML file that web
// browsers import (the page around the list is the "bookmarksfiletemplate"
// resource, whose marker "[INSERT_BOOKMARKS_HERE]" the list replaces).
//
// The complete form writes every saved article as it stood at the snapshot
// date (invalid: now) in sections: "Starred Articles", "Shared Articles",
// "Liked Articles", then one per article tag; a section without articles is
// left out. The predicate form writes the articles a predicate selects as one
// list without headings. Titles and addresses are escaped, so no text of the
// backup can end an attribute or start markup. One generator runs on one
// thread; every fetch has a store context of its own.
class TDWBookmarksFileGenerator
{
public:
    // The predicate form, over the account's Reader store.
    static TDWBookmarksFileGenerator withPredicate(const TDWEngineContext &engine, const QString &label, const TDWPredicate &predicate,
                                                   const QString &username);
    // The complete form.
    static TDWBookmarksFileGenerator forAllSavedArticles(const TDWEngineContext &engine, const QString &username, const QDateTime &snapshotDate);

    // Writes the file at `path` in one safe replace; false, logged, when the
    // template or the articles cannot be read or the file cannot be written.
    bool writeToFile(const QString &path) const;

    // Each appends to `out` from the account's Reader store and answers
    // whether its fetches succeeded (a failure is logged).
    bool writeContentsForCompleteExport(const TDWPersistentStorePtr &store, QString &out) const;
    bool writeSection(const TDWPersistentStorePtr &store, const QString &title, const TDWPredicate &predicate, QString &out) const;
    bool appendBookmarksMatchingPredicate(const TDWPersistentStorePtr &store, const TDWPredicate &predicate, QString &out) const;
    static void appendBookmarksForDocRevs(const QList<std::shared_ptr<TDWDocRev>> &revisions, QString &out);

    // `text` on one line (line breaks removed), without characters HTML
    // files cannot carry, with markup characters and quotes escaped: safe in
    // an element and inside a double-quoted attribute.
    static QString sortOfEscapeString(const QString &text);

    bool completeExport() const { return m_completeExport; }
    const QString &username() const { return m_username; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }
    const QString &label() const { return m_label; }

private:
    TDWBookmarksFileGenerator(const TDWEngineContext &engine, bool completeExport, const QString &username, const QDateTime &snapshotDate,
                              const QString &label, const TDWPredicate &predicate);

    // The articles the predicate selects, by sort title; nothing when the fetch fails.
    std::optional<QList<std::shared_ptr<TDWDocRev>>> articles(const TDWPersistentStorePtr &store, const TDWPredicate &predicate,
                                                              TDWError *error) const;
    // The page around the list, split at the marker; false, logged, when
    // the resource is missing or does not hold the marker once.
    static bool templateParts(QString &before, QString &after);

    const TDWEngineContext &m_engine;
    bool m_completeExport;
    QString m_username;
    QDateTime m_snapshotDate;
    QString m_label;
    TDWPredicate m_predicate;
};
