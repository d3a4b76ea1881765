#pragma once

// A metadata stack with one account and small helpers to write items,
// revisions and links at fixed hours, for the browser's engine tests.
#include "DataObjectsTestSupport.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "platform/predicate/TDWPredicate.h"

#include <gtest/gtest.h>

namespace browsertest {

using dotest::at;

inline const QString Alice = QStringLiteral("alice@example.com");

class BrowserStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    TDWDoc::Ptr doc(const QString &service, const QString &docId, const QString &docType);
    // Valid from hour `first` until hour `obsoleted` (0: still valid, the latest).
    TDWDocRev::Ptr revision(const TDWDoc::Ptr &doc, const QString &title, int first, int obsoleted = 0, qint64 status = TDWDocRev::BackedUp);
    TDWMailFolder::Ptr folder(const QString &path, qint64 type, int first, int obsoleted = 0);
    TDWMailItem::Ptr link(const TDWDoc::Ptr &message, const TDWMailFolder::Ptr &folder, int first, int obsoleted = 0);
    TDWDocParent::Ptr parent(const TDWDoc::Ptr &child, const TDWDoc::Ptr &parent, int first, int obsoleted = 0);
    void save();

    // The titles of the store's revisions that the predicate selects in SQL,
    // and the same found by evaluating it in memory over every revision; sorted.
    QStringList sqlTitles(const TDWPredicate &predicate, const QString &service);
    QStringList memoryTitles(const TDWPredicate &predicate, const QString &service);

    TDWPersistentStorePtr store(const QString &service) { return stack.store(Alice, service); }

    dotest::MetadataStack stack;
};

} // namespace browsertest
