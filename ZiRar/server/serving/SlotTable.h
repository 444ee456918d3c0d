#pragma once
// Connection slots 1..MaxConnect. A connection takes the lowest free slot, so
// slot numbers recur; they name the request's temporary files and are shown
// to the administrator. Safe to use from every event loop.
//
// Slow heads cannot hold every slot: when all are taken, a newcomer may have
// the connection that has waited longest for the rest of its head evicted,
// and is handed the next slot that is released (mostly that one's). An idle
// persistent connection (waiting for its next request) goes before any slow
// head: it has been served, and its client opens another when it needs one. A
// connection whose head has arrived, with its driver or its answer under
// way, is never evicted. Slot numbers change hands only through release(),
// so no two connections ever use one number at once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nimbra {

class SlotTable {
public:
    // Ends a connection that waits for its head. It runs on whatever thread
    // evicts, so it must only hand the work to the connection's own loop.
    // Shared: a connection makes its own once and offers it with every wait
    // (a kept connection waits once per request).
    using Evict = std::shared_ptr<const std::function<void()>>;
    // Gives a waiting newcomer its slot, on the releasing thread; the same
    // rule applies. The newcomer owns the slot from then on.
    using Grant = std::function<void(int slot)>;

    explicit SlotTable(int maxConnect = 100);

    // Empties the table for a new MaxConnect (every start reloads settings).
    void reset(int maxConnect);
    // The lowest free slot, or nothing when all MaxConnect are busy.
    std::optional<int> acquire();
    // Frees the slot, or hands it straight to the newcomer that has waited
    // longest for one.
    void release(int slot);

    // The connection on slot waits for the rest of its head: evict may end it.
    void awaitingHead(int slot, Evict evict);
    // The persistent connection on slot waits for its next request: evict
    // may end it, before any connection that waits for its head.
    void awaitingRequest(int slot, Evict evict);
    // Its head (or its next request's first byte) has arrived: it is not
    // evicted from now on.
    void headArrived(int slot);
    // For a newcomer that found every slot taken: evicts the connection that
    // has waited longest for its head and queues grant for the next slot
    // released (or grants a slot freed meanwhile at once). Nothing, and
    // nothing done, when no connection waits for its head; else a ticket for
    // withdraw().
    std::optional<uint64_t> evictForNewcomer(Grant grant);
    // The newcomer gives up waiting. False when its grant is already on its
    // way: the newcomer then owns that slot and must release it.
    bool withdraw(uint64_t ticket);

    int maxConnect() const;
    // The highest slot that has ever held a connection since the last reset.
    int highSlot() const;
    int inUse() const;
    // Connections that may be evicted now: they wait for the rest of their
    // head, or idle for their next request.
    int awaitingHeads() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        bool busy = false;
        Clock::time_point since;  // when its connection took it, or began to wait
        Evict evict;              // set while its connection waits for its head or next request
        bool idle = false;        // it waits for its next request
    };
    void offer(int slot, Evict evict, bool idle);
    struct Waiter {
        uint64_t ticket;
        Grant grant;
    };
    int take(std::size_t index);

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;  // index 0 is slot 1
    std::deque<Waiter> m_waiters;
    uint64_t m_nextTicket = 1;
    int m_high = 0;
    int m_inUse = 0;
};

}  // namespace nimbra
