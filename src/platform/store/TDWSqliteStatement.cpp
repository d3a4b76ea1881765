/*
 * Wraps one prepared SQLite statement taken from a TDWSqliteConnection, covering binding, stepping
 * and column reads. Each bind call first checks a per-index Binding record and skips SQLite when
 * the index already holds an equal value. Text and blob bytes are bound with SQLITE_STATIC, so the
 * Binding record owns them for as long as SQLite may read them. A text's UTF-8 is encoded into the
 * bytes that index held before, which avoids an allocation per row. release() resets the
 * statement, clears its bindings and then drops the records, in that order, before the statement
 * goes back to the cache or is finalized.
 */
#include "platform/store/TDWSqliteStatement.h"

#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteConnection.h"

#include <QStringEncoder>

#include <bit>

#include <sqlite3.h>

TDWSqliteStatement::TDWSqliteStatement(TDWSqliteConnection *connection, sqlite3_stmt *statement, bool cached)
    : m_connection(connection)
    , m_statement(statement)
    , m_cached(cached)
{
}

// The Binding records move with the statement, because SQLite still reads the bytes they own.
TDWSqliteStatement::TDWSqliteStatement(TDWSqliteStatement &&other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_cached(other.m_cached)
    , m_bindings(std::move(other.m_bindings))
{
}

TDWSqliteStatement &TDWSqliteStatement::operator=(TDWSqliteStatement &&other) noexcept
{
    if (this != &other) {
        // The statement held so far is given back first, so it is not lost when the other one is
        // taken over.
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_cached = other.m_cached;
        m_bindings = std::move(other.m_bindings);
    }
    return *this;
}

TDWSqliteStatement::~TDWSqliteStatement()
{
    release();
}

void TDWSqliteStatement::release()
{
    if (!m_statement)
        return;
    // Clearing the bindings before dropping m_bindings matters: SQLITE_STATIC bindings point into
    // those QByteArrays, and dropping them first would leave SQLite pointing at freed memory.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    // Statements prepared as private copies, made while the cached one was in use, are finalized
    // rather than returned.
    if (m_cached)
        m_connection->returnStatement(m_statement);
    else
        sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_connection = nullptr;
    m_bindings.clear();
}

bool TDWSqliteStatement::bindKept(int index, Binding &bound, QByteArray bytes, bool text)
{
    // With SQLITE_STATIC, SQLite reads the bytes in place, so they must live in bound.bytes until
    // this index is bound again or the statement is released.
    const int rc = text ? sqlite3_bind_text64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC, SQLITE_UTF8)
                        : sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        return false;
    // Only after SQLite has taken the new bytes does it stop reading the old ones, which can then
    // become the spare buffer.
    QByteArray unbound = std::exchange(bound.bytes, std::move(bytes));
    // Bytes still shared with a caller's array would be copied on their next use.
    if (unbound.isDetached())
        bound.spare = std::move(unbound);
    // Until the caller says what text they are, the bytes compare with nothing.
    bound.kind = Binding::Kept;
    return true;
}

void TDWSqliteStatement::bindNull(int index)
{
    Binding &bound = binding(index);
    // A fresh or released statement has every index NULL, which matches a default Binding record,
    // so binding NULL there makes no call at all.
    if (bound.kind != Binding::Null && sqlite3_bind_null(m_statement, index) == SQLITE_OK)
        bound.kind = Binding::Null;
}

void TDWSqliteStatement::bindInt64(int index, qint64 value)
{
    Binding &bound = binding(index);
    // Integer and Real records share the number field, and the kind check keeps the integer 1
    // apart from a double whose bits happen to equal 1.
    if ((bound.kind != Binding::Integer || bound.number != value) && sqlite3_bind_int64(m_statement, index, value) == SQLITE_OK) {
        bound.kind = Binding::Integer;
        bound.number = value;
    }
}

void TDWSqliteStatement::bindDouble(int index, double value)
{
    Binding &bound = binding(index);
    // Comparing bits rather than values means 0.0 (bits 0) followed by -0.0 (sign bit set) is
    // rebound, while NaN followed by the same NaN is not.
    const auto bits = std::bit_cast<qint64>(value);
    if ((bound.kind != Binding::Real || bound.number != bits) && sqlite3_bind_double(m_statement, index, value) == SQLITE_OK) {
        bound.kind = Binding::Real;
        bound.number = bits;
    }
}

void TDWSqliteStatement::bindText(int index, const QString &value)
{
    Binding &bound = binding(index);
    // A null and an empty text both bind an empty one, so equal texts bind alike.
    if (bound.kind == Binding::Text && bound.text == value)
        return;
    // Converted to the file's UTF-8 here: Qt's conversion is several times faster
    // than SQLite's own, which every bound string paid. It goes into the bytes
    // the index was bound to before the binding at hand: rows written in batches
    // bind the same indexes again and again, then without an allocation a value.
    QByteArray bytes = std::move(bound.spare);
    // UTF-8 takes at most three bytes for each UTF-16 unit.
    bytes.resize(value.size() * 3);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // A stateless encoder keeps no state from one call to the next, so each value is converted on
    // its own.
    const char *const end = encoder.appendToBuffer(bytes.data(), value);
    // The encoder replaces an unpaired surrogate otherwise than toUtf8(), which
    // wrote the stored texts: such a text is converted as before.
    if (encoder.hasError())
        bytes = value.toUtf8();
    else
        bytes.truncate(end - bytes.constData());
    // bindKept marks the record Kept, so the kind and text are set only once the binding has been
    // taken, which makes the next equal text skip SQLite.
    if (bindKept(index, bound, std::move(bytes), true)) {
        bound.kind = Binding::Text;
        bound.text = value;
    }
}

void TDWSqliteStatement::bindBlob(int index, const QByteArray &value)
{
    // Blobs are never compared with what the index holds, so every call rebinds. The by-value copy
    // shares the caller's data, and the isDetached check in bindKept keeps it from becoming spare.
    bindKept(index, binding(index), value, false);
}

void TDWSqliteStatement::bindValue(int index, const QVariant &value)
{
    // storageValue reduces the value to its storage form first. Any type other than the four
    // handled below, including an invalid variant, binds NULL.
    const QVariant stored = TDWSqlValueCodec::storageValue(value);
    switch (stored.metaType().id()) {
    case QMetaType::LongLong:
        bindInt64(index, stored.toLongLong());
        break;
    case QMetaType::Double:
        bindDouble(index, stored.toDouble());
        break;
    case QMetaType::QString:
        bindText(index, stored.toString());
        break;
    case QMetaType::QByteArray:
        bindBlob(index, stored.toByteArray());
        break;
    default:
        bindNull(index);
    }
}

void TDWSqliteStatement::bindAttributeValue(int index, const QVariant &value, TDWAttributeType type)
{
    // The null check runs before the type switch, so a null of any attribute type binds NULL
    // rather than a converted zero or empty value.
    if (TDWSqlValueCodec::isNull(value)) {
        bindNull(index);
        return;
    }
    // A value of the attribute's own type (what slots hold) is bound where it
    // is held, not copied out of the variant first.
    const QMetaType held = value.data_ptr().type();
    switch (type) {
    case TDWAttributeType::String:
        if (held == QMetaType::fromType<QString>())
            bindText(index, *static_cast<const QString *>(value.constData()));
        else
            bindText(index, value.toString());
        break;
    case TDWAttributeType::Integer:
        bindInt64(index, value.toLongLong());
        break;
    case TDWAttributeType::Boolean:
        // Booleans are stored as the integers 1 and 0, and attributeValueAt reads any nonzero
        // value back as true.
        bindInt64(index, value.toBool() ? 1 : 0);
        break;
    case TDWAttributeType::Double:
        bindDouble(index, value.toDouble());
        break;
    case TDWAttributeType::Date:
        // Dates are stored as a REAL count of seconds, converted through TDWSqlValueCodec both
        // here and in attributeValueAt.
        if (held == QMetaType::fromType<QDateTime>())
            bindDouble(index, TDWSqlValueCodec::secondsSinceReferenceDate(*static_cast<const QDateTime *>(value.constData())));
        else
            bindDouble(index, TDWSqlValueCodec::secondsSinceReferenceDate(value.toDateTime()));
        break;
    case TDWAttributeType::Binary:
        bindBlob(index, value.toByteArray());
        break;
    case TDWAttributeType::Json: {
        // Stored as TEXT so the archive stays readable with any SQLite tool.
        // Not compared with what the index holds: an archive is rarely bound twice.
        bindKept(index, binding(index), value.toByteArray(), true);
        break;
    }
    }
}

TDWSqliteStatement::StepResult TDWSqliteStatement::step(TDWError *error)
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return Row;
    if (rc == SQLITE_DONE)
        return Done;
    // The message carries the statement's SQL as context.
    tdwSetError(error, m_connection->errorFor(rc, QString::fromUtf8(sqlite3_sql(m_statement))));
    // The reset puts the statement back to its start, so a later step runs it from its first row
    // again.
    sqlite3_reset(m_statement);
    return Failed;
}

bool TDWSqliteStatement::forEachRow(const std::function<bool(const TDWSqliteStatement &row)> &onRow, TDWError *error)
{
    for (;;) {
        const StepResult result = step(error);
        if (result == Failed)
            return false;
        // A false return from onRow stops the loop without a reset: the statement stays where it
        // stood until it is reset or released.
        if (result == Done || (onRow && !onRow(*this)))
            return true;
    }
}

bool TDWSqliteStatement::execute(TDWError *error)
{
    for (;;) {
        switch (step(error)) {
        case Row:
            // Rows returned by a statement run through execute are stepped past and discarded.
            continue;
        case Done:
            // The reset lets the same statement, with the same bindings, be executed again
            // straight away.
            sqlite3_reset(m_statement);
            return true;
        case Failed:
            return false;
        }
    }
}

int TDWSqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

bool TDWSqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 TDWSqliteStatement::int64At(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double TDWSqliteStatement::doubleAt(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString TDWSqliteStatement::textAt(int column) const
{
    // The text is fetched before its byte count, as SQLite requires, so the count is for the UTF-8
    // form. A NULL column gives a null pointer and 0 bytes, and so an empty string.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArray TDWSqliteStatement::blobAt(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    // A zero-length or NULL blob gives a null pointer and a length of 0, hence an empty array.
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

QByteArrayView TDWSqliteStatement::blobViewAt(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArrayView(data, sqlite3_column_bytes(m_statement, column));
}

QUtf8StringView TDWSqliteStatement::textViewAt(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QUtf8StringView(text, sqlite3_column_bytes(m_statement, column));
}

QVariant TDWSqliteStatement::storageValueAt(int column) const
{
    // The choice follows the value's storage class, not the column's declared type. NULL, or any
    // other class, gives an invalid QVariant.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return qlonglong(int64At(column));
    case SQLITE_FLOAT:
        return doubleAt(column);
    case SQLITE_TEXT:
        return textAt(column);
    case SQLITE_BLOB:
        return blobAt(column);
    default:
        return {};
    }
}

QVariant TDWSqliteStatement::attributeValueAt(int column, TDWAttributeType type) const
{
    // A NULL column reads as an invalid QVariant for every attribute type.
    if (isNull(column))
        return {};
    switch (type) {
    case TDWAttributeType::String:
        return textAt(column);
    case TDWAttributeType::Integer:
        return qlonglong(int64At(column));
    case TDWAttributeType::Boolean:
        return int64At(column) != 0;
    case TDWAttributeType::Double:
        return doubleAt(column);
    case TDWAttributeType::Date:
        return TDWSqlValueCodec::dateFromSecondsSinceReferenceDate(doubleAt(column));
    case TDWAttributeType::Binary:
        return blobAt(column);
    case TDWAttributeType::Json: {
        // JSON is read back as the UTF-8 bytes of its TEXT value, mirroring the way
        // bindAttributeValue binds it.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QByteArray(text, sqlite3_column_bytes(m_statement, column));
    }
    }
    // Reached only for a type value outside the switch.
    return {};
}
