/*
 * A service of the loop that opens one FolderWatch on the first subscribe and waits on a duplicate
 * of its descriptor. While subscribers exist it keeps exactly one read wait armed. Each time the
 * descriptor is readable it drains the events, matches each folder and name against every
 * subscriber's interests, calls the matching wakes, and arms again. A Subscription holds a key
 * into the map: destroying it or assigning over it erases that key, and the last one to leave
 * cancels the pending wait.
 */
#include "ExchangeWatch.h"

#include <unistd.h>

#include <utility>

namespace Reqwell {

asio::execution_context::id ExchangeWatch::id;

ExchangeWatch::Subscription::Subscription(Subscription&& other) noexcept
    : m_watch(std::exchange(other.m_watch, nullptr)), m_key(other.m_key)
{
}

ExchangeWatch::Subscription& ExchangeWatch::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // The subscription held before is released before the other's is taken over.
        if (m_watch)
            m_watch->unsubscribe(m_key);
        m_watch = std::exchange(other.m_watch, nullptr);
        m_key = other.m_key;
    }
    return *this;
}

ExchangeWatch::Subscription::~Subscription()
{
    if (m_watch)
        m_watch->unsubscribe(m_key);
}

ExchangeWatch::ExchangeWatch(asio::execution_context& context) : asio::execution_context::service(context) {}

void ExchangeWatch::shutdown()
{
    m_subscribers.clear();
    m_readable.reset();
    m_watch.reset();
}

bool ExchangeWatch::open(const asio::any_io_executor& executor, std::error_code& ec)
{
    // m_readable is set only after everything succeeded, so later calls reuse that instance; each
    // failure resets m_watch, so the next subscribe tries again.
    if (m_readable)
        return true;
    m_watch.emplace();
    if (!m_watch->valid()) {
        ec = std::error_code(errno, std::generic_category());
        m_watch.reset();
        return false;
    }
    // The descriptor object closes what it holds, so it gets its own copy.
    const int copy = platform::duplicateFd(m_watch->fd());
    if (copy < 0) {
        ec = std::error_code(errno, std::generic_category());
        m_watch.reset();
        return false;
    }
    m_readable.emplace(executor, copy);
    return true;
}

ExchangeWatch::Subscription ExchangeWatch::subscribe(const asio::any_io_executor& executor,
                                                     const std::vector<Interest>& interests,
                                                     std::function<void()> wake, std::error_code& ec)
{
    ec.clear();
    if (!open(executor, ec))
        return {};
    for (const Interest& interest : interests)
        if (!m_watch->add(interest.folder, ec))
            return {};
    // Keys count up from 1, so no key is handed out twice by this service.
    const uint64_t key = m_nextKey++;
    m_subscribers.emplace(key, Subscriber{interests, std::move(wake)});
    arm();
    return Subscription(this, key);
}

void ExchangeWatch::unsubscribe(uint64_t key)
{
    m_subscribers.erase(key);
    if (m_subscribers.empty() && m_armed && m_readable)
        m_readable->cancel();
}

void ExchangeWatch::arm()
{
    // m_armed keeps at most one wait pending at a time.
    if (m_armed || m_subscribers.empty())
        return;
    m_armed = true;
    m_readable->async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code ec) {
        // Cleared before delivering, so the arm() that follows can start the next wait.
        m_armed = false;
        if (ec)
            return;  // cancelled: nobody is left to wake
        deliver();
        arm();
    });
}

void ExchangeWatch::deliver()
{
    std::vector<std::function<void()>*> woken;
    // Addresses of the map's wake functions are collected first; std::map nodes stay where they
    // are while the map is left unchanged.
    m_watch->drain([&](std::string_view folder, std::string_view name) {
        for (auto& [key, subscriber] : m_subscribers) {
            for (const Interest& interest : subscriber.interests) {
                // An empty name means events were lost: everybody looks again.
                if (interest.folder == folder && (name.empty() || interest.name == name)) {
                    woken.push_back(&subscriber.wake);
                    // Stops at a subscriber's first matching interest, but the same wake is pushed
                    // once for each matching event that was drained.
                    break;
                }
            }
        }
    });
    // A wake only cancels a timer, whose handler runs later, so no
    // subscriber goes away while this runs.
    for (std::function<void()>* wake : woken)
        (*wake)();
}

}  // namespace Reqwell
