#pragma once
// A few threads that run jobs for callers who must not wait themselves (an
// event loop; AwaitJob.h awaits one from a coroutine). The thread count
// bounds how many jobs run at once; the others wait their turn in order. Jobs
// still queued when the pool is destroyed are run before it returns, so no
// completion is lost; make them cheap by then.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbra {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A job that throws is reported and dropped.
    void post(std::function<void()> job);
    // Jobs waiting for a thread (not those running).
    size_t queued() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace nimbra
