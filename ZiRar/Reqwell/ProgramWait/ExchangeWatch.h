#pragma once
// One inotify instance per event loop for every driver that waits on it.
// Instances are a scarce per-user resource (128 by default, shared by every
// program of the user), so a watch per request would refuse requests under
// load; the folders the exchanges watch (the mailbox folder, the temporary
// folder) are the same for all of them anyway.
//
// An asio service of the loop's execution context; the loop must be run by
// one thread. While nobody is subscribed no wait is pending, so the watch
// never keeps a stopping loop alive.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "FolderWatch.h"

namespace Reqwell {

class ExchangeWatch : public asio::execution_context::service {
public:
    using key_type = ExchangeWatch;
    static asio::execution_context::id id;

    struct Interest {
        std::string folder;  // ending in "/"
        std::string name;    // a file name in it
    };

    // Unsubscribes when it goes away. Move-only.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        bool active() const { return m_watch != nullptr; }

    private:
        friend class ExchangeWatch;
        Subscription(ExchangeWatch* watch, uint64_t key) : m_watch(watch), m_key(key) {}
        ExchangeWatch* m_watch = nullptr;
        uint64_t m_key = 0;
    };

    explicit ExchangeWatch(asio::execution_context& context);

    // wake runs on the loop whenever one of the names is created, written or
    // moved into its folder, and whenever events were lost. An inactive
    // subscription, with ec set, when the folders cannot be watched.
    Subscription subscribe(const asio::any_io_executor& executor, const std::vector<Interest>& interests,
                           std::function<void()> wake, std::error_code& ec);

private:
    struct Subscriber {
        std::vector<Interest> interests;
        std::function<void()> wake;
    };

    void shutdown() override;
    void unsubscribe(uint64_t key);
    void arm();
    void deliver();
    bool open(const asio::any_io_executor& executor, std::error_code& ec);

    std::optional<platform::FolderWatch> m_watch;
    std::optional<asio::posix::stream_descriptor> m_readable;
    std::map<uint64_t, Subscriber> m_subscribers;
    uint64_t m_nextKey = 1;
    bool m_armed = false;
};

}  // namespace Reqwell
