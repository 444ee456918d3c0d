#pragma once
// Work that must leave the event loops (a password hash, a whole-file scan)
// is awaited here: the job runs on the host's worker pool while the loop goes
// on serving, and the awaiting coroutine resumes on its own executor with the
// job's result, or with the exception the job threw. The loop is kept
// running until the result is back. A job that started cannot be cancelled,
// so each must end by itself; it must not touch the coroutine's locals.
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "WorkerPool.h"

namespace nimbra {

template <typename Job>
asio::awaitable<std::invoke_result_t<Job&>> awaitJob(WorkerPool& pool, Job job)
{
    using Result = std::invoke_result_t<Job&>;
    static_assert(std::is_default_constructible_v<Result>, "a job gives a value");
    auto executor = co_await asio::this_coro::executor;
    auto initiation = [&pool, executor, job = std::move(job)](auto handler) mutable {
        // The pool takes copyable jobs; the coroutine's handler moves only.
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        auto work = std::make_shared<asio::executor_work_guard<asio::any_io_executor>>(executor);
        pool.post([job = std::move(job), resume, work]() mutable {
            std::exception_ptr failure;
            Result result{};
            try {
                result = job();
            } catch (...) {
                failure = std::current_exception();
            }
            asio::post(work->get_executor(), [resume, work, failure, result = std::move(result)]() mutable {
                (*resume)(failure, std::move(result));
            });
        });
    };
    // Named, not a temporary inside the co_await: GCC 12 destroys such
    // temporaries twice.
    auto completion = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Result)>(
        std::move(initiation), asio::use_awaitable);
    co_return co_await std::move(completion);
}

}  // namespace nimbra
