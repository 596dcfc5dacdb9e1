// The instance lock on Windows: a named mutex in the logon's local object
// namespace (no "Global\" prefix), created with default security and not
// owned; it exists while a process holds a handle to it.
#include "platform/instancelock.h"

#include <windows.h>

namespace {

class WinInstanceLock : public InstanceLock {
public:
    ~WinInstanceLock() override { release(); }

    int acquire(const QString& name) override
    {
        release();
        const std::wstring wide = name.toStdWString();
        HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
        const DWORD err = GetLastError();
        if (!h)
            return err == ERROR_ACCESS_DENIED ? LOCK_ACCESS_DENIED : int(err);
        if (err == ERROR_ALREADY_EXISTS) {
            CloseHandle(h);
            return LOCK_ALREADY_EXISTS;
        }
        m_handle = h;
        return LOCK_OK;
    }

    // The mutex lives in the logon session's own object namespace, which
    // other users' sessions cannot reach: there is no foreign owner to tell.
    QString problem() const override { return QString(); }

    void release() override
    {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::create()
{
    return std::make_unique<WinInstanceLock>();
}
