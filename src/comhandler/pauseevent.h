#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// The handshake by which the writer pauses the read worker: the writer waits
// for the worker to signal; a writer that gives up withdraws the request
// under the same lock, so that a worker reaching it later does not pause.
// Shared by std::shared_ptr, it stays valid until both sides are done.
// (Standard-library locks, so that thread checkers see them.)
class PauseEvent {
public:
    // Worker side: signals the writer. False when the writer has already
    // withdrawn the request (the worker must then not pause).
    bool signal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_withdrawn)
            return false;
        m_signalled = true;
        m_cond.notify_all();
        return true;
    }

    // Writer side: waits at most `timeoutMs` for the signal. When it did not
    // come, withdraws the request and returns false.
    bool waitOrWithdraw(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; });
        if (!m_signalled)
            m_withdrawn = true;
        return m_signalled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
    bool m_withdrawn = false;
};
