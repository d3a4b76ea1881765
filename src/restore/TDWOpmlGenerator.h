#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

class TDWDocRev;
class TDWEngineContext;

// The Reader subscriptions of one account, as they stood at the snapshot date
// (invalid: now), as an OPML 1.0 file a feed reader imports: one outline per
// tag holding its subscriptions, then the subscriptions without a tag, each
// group by title. A subscription with several tags is written under each.
// Runs on the caller's thread with store contexts of its own.
class TDWOpmlGenerator
{
public:
    // One "outline" element: its attributes in order, and the outlines inside it.
    struct Outline
    {
        QList<std::pair<QString, QString>> attributes;
        QList<Outline> children;
    };

    TDWOpmlGenerator(const TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate);

    // Writes the file at `path` in one safe replace; false, logged, when the
    // subscriptions cannot be read or the file cannot be written.
    bool writeToFile(const QString &path) const;

    static Outline elementForTag(const TDWDocRev &tag);
    static Outline elementForSubscription(const TDWDocRev &subscription);

    // The feed address within a subscription's stream id ("feed/<address>").
    static QString feedAddress(const QString &streamId);

    const QString &accountUsername() const { return m_accountUsername; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }

private:
    // The outlines of "body"; nothing when a fetch fails.
    bool bodyOutlines(QList<Outline> &body) const;
    QByteArray document(const QList<Outline> &body) const;

    const TDWEngineContext &m_engine;
    const QString m_accountUsername;
    const QDateTime m_snapshotDate;
};
