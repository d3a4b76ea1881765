#pragma once

#include "DataObjectsTestSupport.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class TDWDoc;
class TDWDocRev;

// A store of its own with one account whose Reader backup is on, and what a
// Reader backup records: subscriptions and tags, saved articles and their
// tags, each valid over a span of dates, linked by dated parent links. The
// files written are read back by independent parsers (xml.etree and
// listparser for OPML, html5lib and html.parser for bookmarks).
class ReaderExportFixture : public ::testing::Test
{
protected:
    static inline const QString Alice = QStringLiteral("alice@example.com");

    void SetUp() override;

    // An item with one revision valid from `from` until `until` (for good
    // when invalid; an item that ended is deleted now).
    std::shared_ptr<TDWDoc> addItem(const QString &docType, const QString &docId, const QString &title,
                                    const std::function<void(TDWDocRev &)> &fill = {}, const QDateTime &from = dotest::at(1),
                                    const QDateTime &until = {});
    std::shared_ptr<TDWDoc> addSubscription(const QString &feed, const QString &title, const QString &site, const QDateTime &until = {});
    std::shared_ptr<TDWDoc> addArticle(const QString &title, const QString &sortTitle, const QString &url, const QString &source, bool starred,
                                       bool shared, bool liked, const QDateTime &until = {});
    void link(const std::shared_ptr<TDWDoc> &child, const std::shared_ptr<TDWDoc> &parent, const QDateTime &from = dotest::at(1),
              const QDateTime &until = {});

    // What tests/restore/read_reader_exports.py reads in the file ("opml" or "bookmarks").
    static QJsonValue read(const QString &mode, const QString &path);
    static QJsonValue json(const char *text);

    dotest::MetadataStack m_stack;
    QString m_dir; // an empty folder for the files written
    int m_articleNumber = 0;
};
