#pragma once
#include "comhandler/pauseevent.h"

#include <QHash>
#include <memory>
#include <mutex>

// The writer's requests to pause the read worker, each filed under a ticket.
// The writer sends the ticket to the worker (COMHandler's
// pauseCOMPortReadThread); the worker takes the request behind it and
// signals that it paused. Ticket kResume is no request but the resume, so no
// request is ever filed under it. A request is filed only while its writer
// waits for it: a worker that reaches it after the writer gave up finds
// nothing, or a withdrawn event, and does not pause (no resume would follow).
class PauseTickets {
public:
    static constexpr int kResume = 0;

    // One filed request; it is taken out of the tickets when it goes.
    class Request {
    public:
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        int ticket() const { return m_ticket; }
        // Waits at most `timeoutMs` for the worker to pause. False when it
        // did not: the request is then withdrawn.
        bool wait(int timeoutMs) { return m_event->waitOrWithdraw(timeoutMs); }

    private:
        friend class PauseTickets;
        Request(PauseTickets* tickets, int ticket, std::shared_ptr<PauseEvent> event);

        PauseTickets* m_tickets;
        int m_ticket;
        std::shared_ptr<PauseEvent> m_event;
    };

    // Writer side: files a new request under the next ticket.
    Request request();
    // Worker side: the request behind `ticket`, taken out of the tickets;
    // null when it is not (or no longer) filed.
    std::shared_ptr<PauseEvent> take(int ticket);

private:
    // The ticket after `ticket`: counts up, and wraps round to 1.
    static int nextTicket(int ticket);

    std::mutex m_mutex; // guards both below (writer and worker threads)
    QHash<int, std::shared_ptr<PauseEvent>> m_events;
    int m_next = 1;
};
