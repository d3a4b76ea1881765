#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

class TDWActivityMonitor;
class TDWKeychainMgr;
class TDWLoginNotifier;
class TDWMasterStore;
class TDWServiceTable;
class TDWUserDefaults;
class TDWWorkerPool;

// What the backup engine stands on for one run of the program: the user's
// settings, the service table, the master store, the account credentials
// (with their cache), the worker threads, the class registries and the
// layers' caches. Start-up makes one and hands it
// down to what needs it (a constructor parameter, or a member set when an
// object is made); an object made by name through a registry gets it from
// its creator. Nothing in the engine reaches for a process-wide instance, so
// a test, or a second program, makes a context of its own.
//
// The context owns its parts and outlives everything it was handed to. The
// activity monitor and the login notifier are made later in start-up and
// owned by whoever made them; the context only points at them while they live.
// Safe to read from any thread; the setters are for start-up.
class TDWEngineContext
{
public:
    struct Parts
    {
        std::shared_ptr<TDWUserDefaults> defaults;
        std::shared_ptr<TDWServiceTable> serviceTable;
        std::shared_ptr<TDWMasterStore> masterStore;
        std::shared_ptr<TDWKeychainMgr> keychain;
        std::shared_ptr<TDWWorkerPool> workerPool;
    };

    // Every part must be given.
    explicit TDWEngineContext(Parts parts);
    ~TDWEngineContext();
    TDWEngineContext(const TDWEngineContext &) = delete;
    TDWEngineContext &operator=(const TDWEngineContext &) = delete;

    TDWUserDefaults &defaults() const { return *m_parts.defaults; }
    TDWServiceTable &serviceTable() const { return *m_parts.serviceTable; }
    TDWMasterStore &masterStore() const { return *m_parts.masterStore; }
    TDWKeychainMgr &keychain() const { return *m_parts.keychain; }
    TDWWorkerPool &workerPool() const { return *m_parts.workerPool; }

    // Null before start-up made it and after it went.
    TDWActivityMonitor *activityMonitor() const;
    void setActivityMonitor(TDWActivityMonitor *monitor);
    // Where "Login required" notices go; null when nobody shows them.
    TDWLoginNotifier *loginNotifier() const;
    void setLoginNotifier(TDWLoginNotifier *notifier);

    // The context's one object of class T (a class registry, a layer's
    // cache), made with T's default constructor on first use and kept until
    // the context goes. The layers above this one keep theirs here without
    // this one knowing their classes.
    template <class T>
    T &part() const
    {
        std::lock_guard lock(m_partsMutex);
        std::shared_ptr<void> &slot = m_typedParts[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T *>(slot.get());
    }

private:
    mutable std::mutex m_partsMutex; // guards the fields below
    mutable std::map<std::type_index, std::shared_ptr<void>> m_typedParts;
    TDWActivityMonitor *m_activityMonitor = nullptr;
    TDWLoginNotifier *m_loginNotifier = nullptr;
    // Last, so that it goes first: the pool waits for its jobs while the
    // parts they use still exist.
    Parts m_parts;
};
