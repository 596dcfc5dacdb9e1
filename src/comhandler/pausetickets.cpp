/*
 * Files each pause request under a fresh ticket in a locked table, from which take() removes it
 * for whichever side comes first.
 */
#include "comhandler/pausetickets.h"

#include <limits>

PauseTickets::Request::Request(PauseTickets* tickets, int ticket, std::shared_ptr<PauseEvent> event)
    : m_tickets(tickets), m_ticket(ticket), m_event(std::move(event))
{
}

PauseTickets::Request::~Request()
{
    // Finds nothing when the worker already took it; the tickets must outlive the request.
    m_tickets->take(m_ticket);
}

PauseTickets::Request PauseTickets::request()
{
    auto event = std::make_shared<PauseEvent>();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int ticket = m_next;
    m_next = nextTicket(m_next);
    m_events.insert(ticket, event);
    return Request(this, ticket, event);
}

std::shared_ptr<PauseEvent> PauseTickets::take(int ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.take(ticket);
}

int PauseTickets::nextTicket(int ticket)
{
    // Skips 0, the resume ticket: 2147483647 is followed by 1.
    return ticket == std::numeric_limits<int>::max() ? 1 : ticket + 1;
}
