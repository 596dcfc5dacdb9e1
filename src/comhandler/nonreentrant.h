#pragma once

// A job that processes events while it runs (a close that waits for a
// thread), so that code reached from those events may call the job again or
// touch what it is tearing down. The job runs inside an Entry; an Entry made
// while another is held is nested: the job must then return at once and
// leave the work to the outer run, which finishes it by itself. isRunning()
// lets the object's other entry points refuse what the job tears down.
// One thread only (the owner's).
class NonReentrant {
public:
    class Entry {
    public:
        explicit Entry(NonReentrant& job) : m_job(job.m_running ? nullptr : &job)
        {
            if (m_job)
                m_job->m_running = true;
        }
        ~Entry()
        {
            if (m_job)
                m_job->m_running = false;
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        bool isNested() const { return m_job == nullptr; }

    private:
        NonReentrant* m_job;
    };

    bool isRunning() const { return m_running; }

private:
    bool m_running = false;
};
