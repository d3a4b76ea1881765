#pragma once

#include <QString>
#include <QStringList>

#include <dlfcn.h>

// A library opened when a process first needs it rather than by the dynamic
// linker at start, and its entry points bound by name. The library stays
// mapped for the rest of the process unless it is closed because it cannot
// be used.
class TDWSharedObject
{
public:
    // Opens the file with every symbol bound now and none made global; false,
    // with the dynamic linker's words in `reason`, when it cannot.
    bool open(const char *fileName, QString *reason);

    // Binds `function` to the entry point of that name, found in the library
    // or in those it brought; a name not found is kept for `allBound`.
    template <class Function>
    void bind(const char *name, Function &function)
    {
        function = reinterpret_cast<Function>(dlsym(m_handle, name));
        if (!function)
            m_missing.append(QString::fromLatin1(name));
    }

    // Whether `bind` found every entry point it was asked for; when not, the
    // library is closed and `reason` names the file and those it lacks, in
    // the order asked for.
    bool allBound(QString *reason);

    void close();

private:
    void *m_handle = nullptr;
    QString m_fileName;
    QStringList m_missing;
};
