#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/store/TDWAttributeType.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUtf8StringView>
#include <QVariant>

#include <functional>
#include <vector>

struct sqlite3_stmt;
class TDWSqliteConnection;

// One prepared statement borrowed from a connection's statement cache. Move-only;
// on destruction it is reset, its bindings cleared and it goes back to the cache
// (or is finalised when it was prepared outside the cache). Bind indexes start at 1,
// column indexes at 0, as in SQLite.
class TDWSqliteStatement
{
public:
    enum StepResult { Row, Done, Failed };

    TDWSqliteStatement() = default;
    TDWSqliteStatement(TDWSqliteConnection *connection, sqlite3_stmt *statement, bool cached);
    TDWSqliteStatement(TDWSqliteStatement &&other) noexcept;
    TDWSqliteStatement &operator=(TDWSqliteStatement &&other) noexcept;
    TDWSqliteStatement(const TDWSqliteStatement &) = delete;
    TDWSqliteStatement &operator=(const TDWSqliteStatement &) = delete;
    ~TDWSqliteStatement();

    bool isValid() const { return m_statement != nullptr; }
    sqlite3_stmt *handle() const { return m_statement; }

    void bindNull(int index);
    void bindInt64(int index, qint64 value);
    void bindDouble(int index, double value);
    void bindText(int index, const QString &value);
    void bindBlob(int index, const QByteArray &value);
    // Binds any value by the storage convention (TDWSqlValueCodec).
    void bindValue(int index, const QVariant &value);
    // Binds a value already in the attribute's in-memory type.
    void bindAttributeValue(int index, const QVariant &value, TDWAttributeType type);

    // Steps once; a failure fills error with the connection's message.
    StepResult step(TDWError *error);
    // Steps until done (for statements that return no rows).
    [[nodiscard]] bool execute(TDWError *error);
    // Steps through the rows, each handed to `onRow` until it returns false
    // (every row when it is empty); false only on a failure.
    [[nodiscard]] bool forEachRow(const std::function<bool(const TDWSqliteStatement &row)> &onRow, TDWError *error);

    int columnCount() const;
    bool isNull(int column) const;
    qint64 int64At(int column) const;
    double doubleAt(int column) const;
    QString textAt(int column) const;
    QByteArray blobAt(int column) const;
    // The column's bytes where SQLite holds them, valid until the next step:
    // for rows read in bulk without a copy each.
    QByteArrayView blobViewAt(int column) const;
    // The column's text (UTF-8) where SQLite holds it, valid until the next
    // step: for rows compared with other values without a string made of each.
    QUtf8StringView textViewAt(int column) const;
    // The column's value in its storage form (null, qlonglong, double, QString, QByteArray).
    QVariant storageValueAt(int column) const;
    // The column's value read as an attribute of the given type.
    QVariant attributeValueAt(int column, TDWAttributeType type) const;

private:
    // What an index is bound to. Rows written in batches bind the same indexes
    // again and again, most of them to the value they hold already (flags,
    // sighting dates, account names, NULLs): such a binding is left as it is.
    struct Binding
    {
        enum Kind : quint8 { Null, Integer, Real, Text, Kept };
        Kind kind = Null;
        // An Integer's value, or a Real's bits (so that NaN and -0.0 compare as bound).
        qint64 number = 0;
        // A Text's value, to compare the next text with.
        QString text;
        // A Text's UTF-8, or Kept data, where SQLite reads them while bound.
        QByteArray bytes;
        // Bytes no longer bound, that the next text bound here is converted into.
        QByteArray spare;
    };

    void release();
    // Index is 1-based, as SQLite's; indexes never bound hold NULL. Inline: a
    // batch of rows asks it for every column of every row.
    Binding &binding(int index)
    {
        // A statement comes new or cleared from the cache: every index holds NULL.
        if (m_bindings.size() < size_t(index)) [[unlikely]]
            m_bindings.resize(size_t(index));
        return m_bindings[size_t(index) - 1];
    }
    // Binds text (UTF-8) or data that the statement keeps until the index is bound
    // again or the statement goes back, so that SQLite reads the bytes where they
    // are instead of copying them. A refused binding leaves the one before in
    // place, and with it its bytes; answers whether it was taken.
    bool bindKept(int index, Binding &bound, QByteArray bytes, bool text);

    TDWSqliteConnection *m_connection = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    bool m_cached = false;
    std::vector<Binding> m_bindings;
};
