/*
 * Tests awaitJob, which runs a callable on a WorkerPool thread and lets an asio coroutine co_await
 * it. The coroutine receives the callable's return value or the exception it threw, and resumes on
 * its own io_context's thread. The loop keeps serving other coroutines while the job is out. Each
 * test spawns detached coroutines and calls io_context::run on the test thread, which returns once
 * no work remains.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "AwaitJob.h"

namespace nimbra::testing {
namespace {

struct Outcome {
    std::optional<std::string> result;
    std::string failure;
    std::thread::id resumedOn;
};

asio::awaitable<void> awaitOne(WorkerPool& pool, bool fail, std::thread::id& jobThread, Outcome& outcome)
{
    auto job = awaitJob(pool, [fail, &jobThread] {
        jobThread = std::this_thread::get_id();
        if (fail)
            throw std::runtime_error("the job broke");
        return std::string("from the pool");
    });
    try {
        // An exception thrown inside the job comes out of this co_await and is caught below.
        outcome.result = co_await std::move(job);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    outcome.resumedOn = std::this_thread::get_id();
}

TEST(AwaitJob, TheCoroutineResumesOnItsLoopWithTheJobsResultOrItsException)
{
    WorkerPool pool(2);
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "a job that throws" : "a job that returns");
        asio::io_context io;
        std::thread::id jobThread;
        Outcome outcome;
        asio::co_spawn(io, awaitOne(pool, fail, jobThread, outcome), asio::detached);
        io.run();  // returns only once the coroutine has finished

        EXPECT_NE(jobThread, std::thread::id());
        // The job ran on a pool thread, not on the loop's thread.
        EXPECT_NE(jobThread, std::this_thread::get_id()) << "the job left the loop";
        EXPECT_EQ(outcome.resumedOn, std::this_thread::get_id()) << "the coroutine came back to its loop";
        if (fail) {
            EXPECT_FALSE(outcome.result);
            EXPECT_EQ(outcome.failure, "the job broke");
        } else {
            EXPECT_EQ(outcome.result, "from the pool");
            EXPECT_EQ(outcome.failure, "");
        }
    }
}

asio::awaitable<void> awaitRelease(WorkerPool& pool, std::atomic<bool>& release, std::optional<int>& result)
{
    auto job = awaitJob(pool, [&release] {
        // The pool has a single worker here, so only the other coroutine on the loop can set
        // release and end this job.
        while (!release)
            std::this_thread::yield();
        return 42;
    });
    result = co_await std::move(job);
}

asio::awaitable<void> tickThenRelease(std::atomic<int>& ticks, std::atomic<bool>& release)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Three waits of 1 ms take ticks from 0 to 3 before release is set.
    for (; ticks < 3; ++ticks) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
    }
    release = true;
}

TEST(AwaitJob, TheLoopServesOthersWhileAJobRuns)
{
    WorkerPool pool(1);
    asio::io_context io;
    std::atomic<bool> release{false};
    std::atomic<int> ticks{0};
    std::optional<int> result;
    asio::co_spawn(io, awaitRelease(pool, release, result), asio::detached);
    // Another coroutine on the same loop runs meanwhile and lets the job end.
    asio::co_spawn(io, tickThenRelease(ticks, release), asio::detached);
    io.run();
    // ticks reaching 3 shows the timer coroutine ran on the loop while the job was still blocked.
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(result, 42);
}

}  // namespace
}  // namespace nimbra::testing
