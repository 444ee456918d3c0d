/*
 * Ties a connection's waits to the shared SlotTable and carries a newcomer through an eviction.
 * HeadWait and IdleWait are scope guards: while they live, the slot stays offered with the
 * connection's evictor, and their destructors withdraw the offer and clear the flag they set on
 * ConnectionState. The evictor is made once per connection and cached in the state; it posts the
 * cut to the connection's own executor. A newcomer gets a SlotGrant whose timer sleeps until the
 * posted grant fills in slot and cancels it; awaitGrantedSlot waits on that, and giveUpSlot
 * returns or withdraws whatever is outstanding.
 */
#include "SlotEviction.h"

#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace nimbra {

namespace {

// Called on the evicting loop: the cut itself happens on the connection's
// own, and only if it still waits for its head or its next request by then.
const SlotTable::Evict& evictorOf(const std::shared_ptr<ConnectionState>& state)
{
    // It is built only on the first offer and reused afterwards, and it holds the state only
    // weakly, so the cached function never keeps its own connection alive.
    if (!state->evictor) {
        state->evictor = std::make_shared<const std::function<void()>>(
            [weak = std::weak_ptr<ConnectionState>(state), executor = state->socket.get_executor()] {
                asio::post(executor, [weak] {
                    // The flags are checked again here because the head or next request may have
                    // arrived between the offer and this post; a connection already destroyed is
                    // skipped.
                    if (auto alive = weak.lock(); alive && (alive->waitingForHead || alive->idle))
                        alive->cut();
                });
            });
    }
    return state->evictor;
}

}  // namespace

HeadWait::HeadWait(std::shared_ptr<ConnectionState> state, const ClsHttp& handler, SlotTable& slots)
    : m_state(std::move(state)), m_handler(handler), m_slots(slots), m_slot(static_cast<int>(handler.WhichSocket))
{
    update();
}

HeadWait::~HeadWait()
{
    m_state->waitingForHead = false;
    // The offer is withdrawn only if the table still holds one, which is tracked by m_offered.
    if (m_offered)
        m_slots.headArrived(m_slot);
}

void HeadWait::update()
{
    // The table is told only when waiting flips. Example: over three reads with the head complete
    // on the third, the first call offers, the second returns early, and the third withdraws.
    const bool waiting = !m_handler.headArrived();
    m_state->waitingForHead = waiting;
    if (waiting == m_offered)
        return;
    m_offered = waiting;
    if (!waiting) {
        m_slots.headArrived(m_slot);
        return;
    }
    m_slots.awaitingHead(m_slot, evictorOf(m_state));
}

IdleWait::IdleWait(std::shared_ptr<ConnectionState> state, SlotTable& slots, int slot)
    : m_state(std::move(state)), m_slots(slots), m_slot(slot)
{
    m_state->idle = true;
    m_slots.awaitingRequest(m_slot, evictorOf(m_state));
}

IdleWait::~IdleWait()
{
    m_state->idle = false;
    // The constructor always offered, so the offer is withdrawn here unconditionally.
    m_slots.headArrived(m_slot);
}

SlotGrant::SlotGrant(asio::io_context& io) : wake(io, asio::steady_timer::time_point::max()) {}

std::shared_ptr<SlotGrant> evictForNewcomer(SlotTable& slots, asio::io_context& io)
{
    auto grant = std::make_shared<SlotGrant>(io);
    // The table holds the grant only weakly: a slot that reaches a newcomer
    // who is gone goes straight back.
    grant->ticket = slots.evictForNewcomer(
        [weak = std::weak_ptr<SlotGrant>(grant), &slots, executor = io.get_executor()](int slot) {
            asio::post(executor, [weak, &slots, slot] {
                const auto alive = weak.lock();
                // If the newcomer gave up or its grant is already destroyed, release puts the slot
                // back, and it may pass straight on to the next waiting newcomer.
                if (!alive || alive->gaveUp) {
                    slots.release(slot);
                    return;
                }
                alive->slot = slot;
                alive->wake.cancel();
            });
        });
    // A ticket also comes back when a free slot was found, so nullptr means only that nothing
    // could be evicted.
    return grant->ticket ? grant : nullptr;
}

asio::awaitable<std::optional<int>> awaitGrantedSlot(std::shared_ptr<ConnectionState> state,
                                                      std::shared_ptr<SlotGrant> grant, SlotTable& slots)
{
    while (!grant->slot) {
        // The timer expires at the maximum time point, so the wait ends only through cancel;
        // as_tuple returns the aborted error instead of throwing it.
        co_await grant->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // A socket closed by the time of the wake means the newcomer was cut first, so anything it
        // holds or is still owed goes back.
        if (!state->socket.is_open()) {
            giveUpSlot(*grant, slots);
            co_return std::nullopt;
        }
    }
    // Whoever takes it releases it from now on.
    co_return std::exchange(grant->slot, std::nullopt);
}

void giveUpSlot(SlotGrant& grant, SlotTable& slots)
{
    grant.gaveUp = true;
    // If withdraw finds the ticket already gone, the grant is already posted; gaveUp makes its
    // handler release the slot when it arrives.
    if (grant.slot)
        slots.release(*std::exchange(grant.slot, std::nullopt));
    else if (grant.ticket)
        slots.withdraw(*grant.ticket);
}

}  // namespace nimbra
