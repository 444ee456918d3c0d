/*
 * Keeps the slots in a vector under one mutex, alongside a first-in-first-out deque of newcomers
 * owed an evicted connection's slot. take marks the lowest free index busy for acquire and
 * evictForNewcomer. release either frees a slot or, when a newcomer waits, marks the same slot
 * busy again for the oldest waiter. offer stores an evictor together with the start of the wait,
 * headArrived clears it, and evictForNewcomer picks its victim among the slots that hold one.
 * Grants and evictors are invoked only after the mutex is unlocked.
 */
#include "SlotTable.h"

#include <algorithm>

namespace nimbra {

SlotTable::SlotTable(int maxConnect) { reset(maxConnect); }

void SlotTable::reset(int maxConnect)
{
    std::lock_guard lock(m_mutex);
    // At least one slot exists, so reset(0) or a negative value gives a single slot. Queued
    // newcomers are dropped without their grants ever being called.
    m_slots.assign(static_cast<size_t>(std::max(maxConnect, 1)), Slot{});
    m_waiters.clear();
    m_high = 0;
    m_inUse = 0;
}

// Marks a free slot busy for a new connection; its number.
int SlotTable::take(std::size_t index)
{
    m_slots[index] = Slot{true, Clock::now(), nullptr, false};
    // Slot numbers are one-based: index 0 is slot 1. m_high only grows until the next reset.
    const int slot = static_cast<int>(index) + 1;
    m_high = std::max(m_high, slot);
    ++m_inUse;
    return slot;
}

std::optional<int> SlotTable::acquire()
{
    std::lock_guard lock(m_mutex);
    // The scan runs from index 0, so the lowest free slot is chosen.
    auto freeSlot = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return !s.busy; });
    if (freeSlot == m_slots.end())
        return std::nullopt;
    return take(static_cast<std::size_t>(freeSlot - m_slots.begin()));
}

void SlotTable::release(int slot)
{
    Grant grant;
    {
        std::lock_guard lock(m_mutex);
        // Out-of-range or already free slots are ignored, so a second release of the same slot
        // does not lower m_inUse twice.
        if (slot < 1 || slot > static_cast<int>(m_slots.size()) || !m_slots[slot - 1].busy)
            return;
        const std::size_t index = static_cast<std::size_t>(slot - 1);
        m_slots[index] = Slot{};
        --m_inUse;
        if (m_waiters.empty())
            return;
        grant = std::move(m_waiters.front().grant);
        m_waiters.pop_front();
        // The slot passes straight to the waiter: take marks it busy again with no evictor, so
        // m_inUse ends where it started.
        take(index);
    }
    // The grant is called outside the lock because it may call back into the table.
    grant(slot);
}

void SlotTable::offer(int slot, Evict evict, bool idle)
{
    std::lock_guard lock(m_mutex);
    if (slot < 1 || slot > static_cast<int>(m_slots.size()) || !m_slots[slot - 1].busy)
        return;
    // Repeated head offers leave since alone, so a head wait counts from take; since is restamped
    // when a connection goes idle and again when it leaves idle for its next head.
    Slot& s = m_slots[slot - 1];
    // A kept connection waits from when it went idle, not from when it
    // began (its next head counts from then too).
    if (idle || s.idle)
        s.since = Clock::now();
    s.evict = std::move(evict);
    s.idle = idle;
}

void SlotTable::awaitingHead(int slot, Evict evict)
{
    offer(slot, std::move(evict), false);
}

void SlotTable::awaitingRequest(int slot, Evict evict)
{
    offer(slot, std::move(evict), true);
}

void SlotTable::headArrived(int slot)
{
    std::lock_guard lock(m_mutex);
    if (slot >= 1 && slot <= static_cast<int>(m_slots.size())) {
        // Only evict and idle are cleared; since stays as it was.
        m_slots[slot - 1].evict = nullptr;
        m_slots[slot - 1].idle = false;
    }
}

std::optional<uint64_t> SlotTable::evictForNewcomer(Grant grant)
{
    Evict evict;
    std::optional<int> freed;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        // Tickets start at 1 and are unique. One is used up even when nothing is queued.
        ticket = m_nextTicket++;
        auto freeSlot = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return !s.busy; });
        if (freeSlot != m_slots.end()) {
            // A slot freed meanwhile goes to the newcomer directly, and nothing is evicted.
            freed = take(static_cast<std::size_t>(freeSlot - m_slots.begin()));
        } else {
            // Idle connections first, then slow heads; the longest waiting of them.
            auto oldest = m_slots.end();
            for (auto s = m_slots.begin(); s != m_slots.end(); ++s) {
                if (!s->evict)
                    continue;
                // Idle beats head, then the older since wins. Example: an idle slot since t=10
                // beats a head since t=5, and between two heads, t=5 beats t=8.
                if (oldest == m_slots.end() || (s->idle && !oldest->idle) ||
                    (s->idle == oldest->idle && s->since < oldest->since))
                    oldest = s;
            }
            // With no evictor anywhere, the grant is neither queued nor called.
            if (oldest == m_slots.end())
                return std::nullopt;
            // Taken out at once, so that the next newcomer evicts another one.
            evict = std::move(oldest->evict);
            oldest->evict = nullptr;
            oldest->idle = false;
            m_waiters.push_back({ticket, std::move(grant)});
        }
    }
    // Both callbacks run outside the lock; evict only posts work, and the victim's release later
    // serves the queued grant.
    if (freed)
        grant(*freed);
    else
        (*evict)();
    return ticket;
}

bool SlotTable::withdraw(uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    auto waiter = std::find_if(m_waiters.begin(), m_waiters.end(), [ticket](const Waiter& w) { return w.ticket == ticket; });
    // Not found means release has already popped this waiter and its grant is running or posted.
    if (waiter == m_waiters.end())
        return false;
    m_waiters.erase(waiter);
    return true;
}

int SlotTable::awaitingHeads() const
{
    std::lock_guard lock(m_mutex);
    // Every slot that holds an evictor is counted, idle ones included.
    return static_cast<int>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return static_cast<bool>(s.evict); }));
}

int SlotTable::maxConnect() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_slots.size());
}

int SlotTable::highSlot() const
{
    std::lock_guard lock(m_mutex);
    return m_high;
}

int SlotTable::inUse() const
{
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

}  // namespace nimbra
