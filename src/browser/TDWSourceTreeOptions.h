#pragma once

#include <QDateTime>
#include <QString>

class TDWEngineContext;

// What a tree build depends on, taken by value on the main thread: a worker
// that builds the tree reads no window and no setting.
struct TDWSourceTreeOptions
{
    QString username;
    // Null for the current state.
    QDateTime snapshotDate;
    bool showDeleted = false;
    bool showAllMail = false;
    bool showExcludedLabels = false;
    qint64 calendarAccessLevel = 0;

    // The context's settings as they stand now ("showallmail", "ShowExcludedLabels",
    // "calendarAccessLevel"); account, date and the DELETED flag are the caller's.
    static TDWSourceTreeOptions fromDefaults(const TDWEngineContext &engine, const QString &username, const QDateTime &snapshotDate, bool showDeleted);
};
