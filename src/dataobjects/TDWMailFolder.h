#pragma once

#include "dataobjects/TDWMetadataObject.h"
#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TDWMailItem;

// One IMAP folder of a Gmail account (a label or a system folder) as the
// folder list showed it over time. Lives in the account's "mail" store.
class TDWMailFolder : public TDWMetadataObject
{
public:
    using Ptr = std::shared_ptr<TDWMailFolder>;

    // folderType of an ordinary label, and of All Mail.
    static constexpr qint64 LabelFolderType = 1;
    static constexpr qint64 AllMailFolderType = 5;

    QString accountUsername() const { return stringValue(QStringLiteral("accountUsername")); }
    void setAccountUsername(const QString &username) { setValue(QStringLiteral("accountUsername"), username); }
    // The decoded path (the label name).
    QString folderPath() const { return stringValue(QStringLiteral("folderPath")); }
    void setFolderPath(const QString &path) { setValue(QStringLiteral("folderPath"), path); }
    // The name as the IMAP server spells it.
    QString encodedFolderPath() const { return stringValue(QStringLiteral("encodedFolderPath")); }
    void setEncodedFolderPath(const QString &path) { setValue(QStringLiteral("encodedFolderPath"), path); }
    QString messageTag() const { return stringValue(QStringLiteral("messageTag")); }
    void setMessageTag(const QString &tag) { setValue(QStringLiteral("messageTag"), tag); }
    qint64 folderType() const { return integerValue(QStringLiteral("folderType")); }
    void setFolderType(qint64 type) { setValue(QStringLiteral("folderType"), type); }
    qint64 numMessages() const { return integerValue(QStringLiteral("numMessages")); }
    void setNumMessages(qint64 count) { setValue(QStringLiteral("numMessages"), count); }
    bool backup() const { return boolValue(QStringLiteral("backup")); }
    void setBackup(bool backup) { setValue(QStringLiteral("backup"), backup); }
    bool current() const { return boolValue(QStringLiteral("current")); }
    void setCurrent(bool current) { setValue(QStringLiteral("current"), current); }
    QDateTime firstSeenDate() const { return dateValue(QStringLiteral("firstSeenDate")); }
    void setFirstSeenDate(const QDateTime &date) { setValue(QStringLiteral("firstSeenDate"), date); }
    QDateTime lastSeenDate() const { return dateValue(QStringLiteral("lastSeenDate")); }
    void setLastSeenDate(const QDateTime &date) { setValue(QStringLiteral("lastSeenDate"), date); }
    QDateTime obsoletedDate() const { return dateValue(QStringLiteral("obsoletedDate")); }
    void setObsoletedDate(const QDateTime &date) { setValue(QStringLiteral("obsoletedDate"), date); }
    // The state the last complete pass over the folder ended with (All Mail
    // only): the server's UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ then (0 when
    // none is kept), the date of the run that kept them, and the date of the
    // last pass that compared every message.
    quint32 uidValidity() const { return quint32(integerValue(QStringLiteral("uidValidity"))); }
    void setUidValidity(quint32 value) { setValue(QStringLiteral("uidValidity"), qint64(value)); }
    quint32 uidNext() const { return quint32(integerValue(QStringLiteral("uidNext"))); }
    void setUidNext(quint32 value) { setValue(QStringLiteral("uidNext"), qint64(value)); }
    quint64 highestModSeq() const { return quint64(integerValue(QStringLiteral("highestModSeq"))); }
    void setHighestModSeq(quint64 value) { setValue(QStringLiteral("highestModSeq"), qint64(value)); }
    QDateTime modSeqKeptDate() const { return dateValue(QStringLiteral("modSeqKeptDate")); }
    void setModSeqKeptDate(const QDateTime &date) { setValue(QStringLiteral("modSeqKeptDate"), date); }
    QDateTime fullPassDate() const { return dateValue(QStringLiteral("fullPassDate")); }
    void setFullPassDate(const QDateTime &date) { setValue(QStringLiteral("fullPassDate"), date); }

    QList<std::shared_ptr<TDWMailItem>> mailItems() const;

    // The parents Gmail names its system folders under, depending on the
    // account's country ("[Gmail]", "[Google Mail]").
    static const QStringList &systemParents();
    // A decoded path as the browser names the folder: one under a system
    // parent by its own name ("[Gmail]/Important" is "Important").
    static QString shownPath(const QString &folderPath);

    static Ptr newWithMoc(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store);
    // The one current folder of that path; null for none or several (logged).
    static Ptr currentByStore(const TDWPersistentStorePtr &store, const QString &folderPath, TDWManagedObjectContext &moc, TDWError *error);
    // The folders valid at the date (current ones without), by path case-insensitively.
    static std::optional<QList<Ptr>> byStore(const TDWPersistentStorePtr &store, const QDateTime &snapshotDate, TDWManagedObjectContext &moc,
                                             TDWError *error);
    static std::optional<QList<Ptr>> obsoletedSinceBefore(const QDateTime &date, const TDWPersistentStorePtr &store,
                                                          TDWManagedObjectContext &moc);
    static Ptr currentAllMailFolderByStore(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc);
};
