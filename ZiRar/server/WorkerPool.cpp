/*
 * Runs posted jobs on a fixed set of threads that take them first in, first out from one deque
 * guarded by a mutex and a condition variable. The destructor raises the stopping flag and joins
 * the threads, which keep taking jobs until the deque is empty, so queued work still completes.
 */
#include "WorkerPool.h"

#include <exception>
#include <string>

#include "Diagnostics.h"

namespace nimbra {

WorkerPool::WorkerPool(size_t threads)
{
    // A count of zero still starts one thread, so posted jobs always run.
    for (size_t i = 0; i < (threads ? threads : 1); ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

size_t WorkerPool::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

void WorkerPool::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;  // stopping, and nothing is left to complete
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            platform::report("nimbra", std::string("a background job failed and was dropped: ") + e.what());
        }
    }
}

}  // namespace nimbra
