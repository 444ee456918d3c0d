#pragma once
// Both sides of an eviction (SlotTable): a connection that waits for the rest
// of its head may be ended for a newcomer that found every slot taken, and
// the newcomer waits on its own loop for the slot that is handed to it.
// Everything here runs on the connection's own loop; what another loop asks
// of it arrives through post.
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "ClsHttp.h"
#include "Connection.h"
#include "SlotTable.h"

namespace nimbra {

// While it lives, offers the connection for eviction as long as its
// request's head is awaited; update() after every read.
class HeadWait {
public:
    HeadWait(std::shared_ptr<ConnectionState> state, const ClsHttp& handler, SlotTable& slots);
    ~HeadWait();
    HeadWait(const HeadWait&) = delete;
    HeadWait& operator=(const HeadWait&) = delete;

    void update();

private:
    std::shared_ptr<ConnectionState> m_state;
    const ClsHttp& m_handler;
    SlotTable& m_slots;
    int m_slot;
    bool m_offered = false;
};

// While it lives, offers a persistent connection that waits for its next
// request for eviction, before any slow head.
class IdleWait {
public:
    IdleWait(std::shared_ptr<ConnectionState> state, SlotTable& slots, int slot);
    ~IdleWait();
    IdleWait(const IdleWait&) = delete;
    IdleWait& operator=(const IdleWait&) = delete;

private:
    std::shared_ptr<ConnectionState> m_state;
    SlotTable& m_slots;
    int m_slot;
};

// A newcomer's wait for the slot of the connection evicted for it.
struct SlotGrant {
    explicit SlotGrant(asio::io_context& io);
    asio::steady_timer wake;  // cancelled when the slot arrives
    std::optional<int> slot;
    std::optional<uint64_t> ticket;
    bool gaveUp = false;
};

// Has the connection that waited longest for its head evicted for a
// newcomer on io; nullptr when no connection waits for its head.
std::shared_ptr<SlotGrant> evictForNewcomer(SlotTable& slots, asio::io_context& io);
// The slot once it is handed over; nothing when the connection was cut
// first (its deadline, a stop), and then the slot goes back.
asio::awaitable<std::optional<int>> awaitGrantedSlot(std::shared_ptr<ConnectionState> state,
                                                      std::shared_ptr<SlotGrant> grant, SlotTable& slots);
// The newcomer will not be served: a slot it was given goes back, and one
// still to come goes back as it arrives.
void giveUpSlot(SlotGrant& grant, SlotTable& slots);

}  // namespace nimbra
