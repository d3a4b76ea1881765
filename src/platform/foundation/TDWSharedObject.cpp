#include "platform/foundation/TDWSharedObject.h"

bool TDWSharedObject::open(const char *fileName, QString *reason)
{
    m_handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        *reason = QString::fromLocal8Bit(dlerror());
    return m_handle != nullptr;
}

void TDWSharedObject::close()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}
