#pragma once
#include <QString>
#include <memory>

// A per-logon named mutex: only one holder per user session.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Result codes as the system reports them for a named mutex.
    enum { LOCK_OK = 0, LOCK_ACCESS_DENIED = 5, LOCK_ALREADY_EXISTS = 183, LOCK_INVALID_OWNER = 1307 };
    // Tries to create the object `name`; LOCK_OK when this process now holds it.
    virtual int acquire(const QString& name) = 0;
    // Why the last acquire() failed with LOCK_INVALID_OWNER (the place of
    // the object belongs to someone else, or others may change it).
    virtual QString problem() const = 0;
    // Releases the object (also done by the destructor).
    virtual void release() = 0;

    static std::unique_ptr<InstanceLock> create();
};
