#pragma once

#include "browser/TDWSourceTreeOptions.h"
#include "browser/TDWTreeNode.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class TDWEngineContext;
class TDWManagedObjectContext;
class TDWStoreMgr;

// Builds the source tree of one account, current or at a snapshot date: a
// section per shown service in a fixed order (MAIL and LABELS, CONTACTS,
// CALENDARS, DRIVE, READER, PICASA WEB ALBUMS), then DELETED when asked for.
// Runs on any thread with a context of its own; the nodes it returns are not
// changed afterwards.
class TDWSourceTreeBuilder
{
public:
    // The context's stores, through its master store's store manager.
    TDWSourceTreeBuilder(const TDWEngineContext &engine, TDWSourceTreeOptions options);
    ~TDWSourceTreeBuilder();

    QList<TDWTreeNode::Ptr> build();
    // The services build() gave a section.
    const QSet<QString> &services() const { return m_services; }

    // The services that get a section: with a date, those first backed up by
    // then; without, those enabled or ever listed; all the table's services
    // not marked disabled when none qualifies. Empty without a user name.
    static QSet<QString> shownServices(const TDWEngineContext &engine, const QString &username, const QDateTime &snapshotDate, TDWManagedObjectContext &moc);

    // A leaf that says an entry could not be built, instead of dropping it.
    static void addLoadFailure(const TDWTreeNode::Ptr &heading, const QString &service, const QString &what);
    // The persistent-id key of an entry made from an item or record: its
    // encoded identity, never its title (titles repeat and hold any character).
    static QString keyForDocId(const QString &docId);
    static QString keyForObject(const class TDWManagedObjectID &id);

    const TDWSourceTreeOptions &options() const { return m_options; }
    TDWPersistentStorePtr storeFor(const QString &service) const;
    TDWManagedObjectContext &moc() const { return *m_moc; }

private:
    void addDeletedSection(QList<TDWTreeNode::Ptr> &headings, const QSet<QString> &services) const;

    const TDWEngineContext &m_engine;
    std::shared_ptr<TDWStoreMgr> m_storeMgr;
    TDWSourceTreeOptions m_options;
    QSet<QString> m_services;
    std::unique_ptr<TDWManagedObjectContext> m_moc;
};
