#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include <dlfcn.h>

// A library opened when a process first needs it rather than by the dynamic
// linker at start, and its entry points bound by name. The library stays
// mapped for the rest of the process unless it is closed because it cannot
// be used.
class TDWSharedObject
{
public:
    // How a loader words its failures: its own error domain and code around `detail`.
    using Failure = TDWError (*)(const QString &detail);

    // Binds `function` to the entry point of that name, found in the library
    // or in those it brought; a name not found is kept for `allBound`.
    template <class Function>
    void bind(const char *name, Function &function)
    {
        function = reinterpret_cast<Function>(dlsym(m_handle, name));
        if (!function)
            m_missing.append(QString::fromLatin1(name));
    }

    // Opens the file and fills a new table of its entry points with
    // `bindAll(*this, table)`; null, with `failure`'s error in `error`, when
    // the file cannot be opened or lacks one of them. The library stays open
    // for the table.
    template <class Table, class BindAll>
    std::unique_ptr<Table> load(const char *fileName, const char *libraryName, Failure failure, BindAll bindAll, TDWError *error)
    {
        QString reason;
        if (!open(fileName, libraryName, &reason)) {
            tdwSetError(error, failure(reason));
            return nullptr;
        }
        auto table = std::make_unique<Table>();
        bindAll(*this, *table);
        if (!allBound(&reason)) {
            tdwSetError(error, failure(reason));
            return nullptr;
        }
        return table;
    }

    // The table `load(&loadError)` gives, made once for the process by the
    // first caller on any thread while the others wait; every call gives that
    // table, or null with the same error in `error`. Each `load` (a lambda
    // of its own) has its own table.
    template <class Table, class Load>
    static const Table *once(Load load, TDWError *error)
    {
        static const Table *table = nullptr;
        static TDWError loadError;
        static std::once_flag flag;
        std::call_once(flag, [&load] { table = load(&loadError); });
        if (!table)
            tdwSetError(error, loadError);
        return table;
    }

    // Unmaps the library, for a loader that refuses it once its entry points are bound.
    void close();

private:
    // Opens the file with every symbol bound now and none made global; false,
    // with "<libraryName> could not be loaded: <the dynamic linker's words>"
    // in `reason`, when it cannot.
    bool open(const char *fileName, const char *libraryName, QString *reason);

    // Whether `bind` found every entry point it was asked for; when not, the
    // library is closed and `reason` names the file and those it lacks, in
    // the order asked for.
    bool allBound(QString *reason);

    void *m_handle = nullptr;
    QString m_fileName;
    QStringList m_missing;
};
