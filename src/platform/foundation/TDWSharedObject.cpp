/*
 * Opens a library with dlopen and, when it cannot be opened or lacks entry points that bind()
 * asked for, words the reason; in the second case the library is also closed.
 */
#include "platform/foundation/TDWSharedObject.h"

bool TDWSharedObject::open(const char *fileName, const char *libraryName, QString *reason)
{
    m_fileName = QString::fromLocal8Bit(fileName);
    m_handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        *reason = QStringLiteral("%1 could not be loaded: %2").arg(QString::fromLatin1(libraryName), QString::fromLocal8Bit(dlerror()));
    return m_handle != nullptr;
}

bool TDWSharedObject::allBound(QString *reason)
{
    if (m_missing.isEmpty())
        return true;
    close();
    *reason = QStringLiteral("%1 lacks %2").arg(m_fileName, m_missing.join(QStringLiteral(", ")));
    return false;
}

void TDWSharedObject::close()
{
    if (m_handle)
        dlclose(m_handle);
    // Nulled even when nothing was open, so a second close() never calls dlclose again.
    m_handle = nullptr;
}
