#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

#include "FolderWatch.h"
#include "ServerFixture.h"
#include "ChildProgram.h"
#include "UniqueFd.h"

using Reqwell::DriverEnd;
using reqwell_test::ServerFixture;

namespace {

constexpr int kPatienceMs = 10000;
using Seconds = std::chrono::duration<double>;

asio::awaitable<void> awaitRun(Reqwell::Server& server, std::optional<DriverEnd>& end)
{
    end = co_await server.RunExtension();
}

// Cancels the run, as a closing connection would, once the driver says it
// has started.
asio::awaitable<void> cancelWhenStarted(platform::FolderWatch& watch, std::string started,
                                        asio::cancellation_signal& cancel)
{
    asio::posix::stream_descriptor readable(co_await asio::this_coro::executor, ::dup(watch.fd()));
    while (!testing_support::fileExists(started)) {
        co_await readable.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        watch.drain([](std::string_view, std::string_view) {});
    }
    cancel.emit(asio::cancellation_type::terminal);
}

class RunExtension : public ServerFixture {
protected:
    void SetUp() override { ::mkdir(out.c_str(), 0700); }

    // A driver script whose first lines note its number, so that the test
    // can tell it is gone afterwards.
    void installDriver(const std::string& path, const std::string& body)
    {
        testing_support::writeFile(path, "#!/bin/sh\n"
                                         "IFS=, read info close ini marker <<EOF\n$1\nEOF\n"
                                         "echo $$ >> '" + out + "/pids'\n" + body);
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    std::unique_ptr<Reqwell::Server> interpretedDriverRequest(int32_t maxTime)
    {
        auto server = makeServer();
        server->MaxTime = maxTime;
        Reqwell::HTTPINFO record;
        EXPECT_EQ(interpret(*server, "GET /cgi/prog.drv/x?y=1 HTTP/1.1\r\n\r\n", record).state,
                  Reqwell::InterpretState::Complete);
        EXPECT_TRUE(record.IsPRG);
        return server;
    }

    DriverEnd run(Reqwell::Server& server, bool cancelOnStart = false)
    {
        asio::io_context io;
        std::optional<DriverEnd> end;
        asio::cancellation_signal cancel;
        platform::FolderWatch watch;
        std::error_code ec;
        EXPECT_TRUE(watch.add(out, ec)) << ec.message();
        asio::co_spawn(io, awaitRun(server, end), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
        if (cancelOnStart)
            asio::co_spawn(io, cancelWhenStarted(watch, out + "/started", cancel), asio::detached);
        const auto before = std::chrono::steady_clock::now();
        io.run();
        elapsed = std::chrono::steady_clock::now() - before;
        EXPECT_TRUE(end);
        return end.value_or(DriverEnd::NotStarted);
    }

    void expectNothingLeft()
    {
        std::istringstream pids(testing_support::readFile(out + "/pids"));
        for (pid_t pid = 0; pids >> pid;)
            EXPECT_TRUE(testing_support::goneWithin(pid, kPatienceMs)) << "process " << pid << " of the exchange is still running";
    }

    const std::string out = env.path("out");
    Seconds elapsed{};
};

}  // namespace

TEST_F(RunExtension, TheWaitEndsOnASignalAnExitOrTheTimeLimitAndLeavesNothingRunning)
{
    const std::string writeAnswer = "answer=$(sed -n 's/^Output File = \\(.*\\)\\r$/\\1/p' \"$ini\")\n"
                                    "printf 'from the driver' > \"$answer\"\n";
    struct Case {
        const char* name;
        int32_t maxTime;
        std::string body;
        DriverEnd end;
        double atLeast;  // seconds
        double below;
    };
    const Case cases[] = {
        {"the close mailbox's word in small letters with a line end", 30,
         writeAnswer + "printf ' close\\n' > \"$NIMBRA_MAILBOX.c$$\"\n"
                       "mv \"$NIMBRA_MAILBOX.c$$\" \"$NIMBRA_MAILBOX$close\"\nexec sleep 1000\n",
         DriverEnd::Signalled, 0, 10},
        {"the close marker file", 30, writeAnswer + ": > \"$marker\"\nexec sleep 1000\n", DriverEnd::Signalled, 0, 10},
        {"a driver that ends without a signal and leaves nothing", 30, writeAnswer + "exit 0\n", DriverEnd::Exited,
         0, 10},
        {"a driver that never signals is cut at the time limit", 1, "exec sleep 1000\n", DriverEnd::TimeLimit, 0.9,
         10},
        {"a driver whose child could still signal is waited for until the time limit", 1,
         "sleep 1000 &\necho $! >> '" + out + "/pids'\nexit 0\n", DriverEnd::TimeLimit, 0.9, 10},
        {"with MaxTime 0 the driver is started and ended at once", 0, "exec sleep 1000\n", DriverEnd::TimeLimit, 0,
         0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((out + "/pids").c_str());
        installDriver(env.path("drivers/driver"), c.body);
        registerDriver(".DRV", env.path("drivers/driver"));
        const auto server = interpretedDriverRequest(c.maxTime);
        const DriverEnd end = run(*server);
        EXPECT_EQ(end, c.end) << Reqwell::driverEndName(end);
        EXPECT_GE(elapsed.count(), c.atLeast);
        EXPECT_LT(elapsed.count(), c.below);
        expectNothingLeft();
        if (c.end != DriverEnd::TimeLimit) {
            EXPECT_EQ(testing_support::readFile(server->files().output()), "from the driver");
        }
    }
}

TEST_F(RunExtension, TheDriverGetsTheOneArgumentAndNothingElse)
{
    // A Command that names a whole path with a blank is that program.
    const std::string driver = env.path("my drivers/the driver");
    installDriver(driver, "printf '%s' \"$1\" > '" + out + "/argument'\n"
                          "printf '%s' \"$#\" > '" + out + "/count'\n"
                          "readlink /proc/self/fd/0 > '" + out + "/input'\n"
                          ": > \"${1##*,}\"\n");  // the marker is always last
    struct Case {
        const char* name;
        std::string parameter;
        std::string prefix;
    };
    const Case cases[] = {
        {"without a Parameter the handles come first", "", ""},
        {"a Parameter comes first, followed by a comma", "-x", "-x,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry.DeleteValue(Apiloft::HKEY_LOCAL_MACHINE, std::string(reqwell_test::kPathKey) + ".DRV", "Parameter");
        registerDriver(".DRV", driver, c.parameter);
        const auto server = interpretedDriverRequest(30);
        // The server's own input is a pipe here, so that a driver reading it would show.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const platform::UniqueFd readEnd(pipeFds[0]);
        const platform::UniqueFd writeEnd(pipeFds[1]);
        const platform::UniqueFd savedInput(::dup(STDIN_FILENO));
        ::dup2(readEnd.get(), STDIN_FILENO);
        const DriverEnd end = run(*server);
        ::dup2(savedInput.get(), STDIN_FILENO);
        ASSERT_EQ(end, DriverEnd::Signalled);
        EXPECT_EQ(testing_support::readFile(out + "/argument"),
                  c.prefix + std::to_string(server->informationMailbox()->handle()) + "," +
                      std::to_string(server->closeMailbox()->handle()) + "," + server->files().information() + "," +
                      server->files().closeMarker());
        EXPECT_EQ(testing_support::readFile(out + "/count"), "1");
        EXPECT_EQ(testing_support::readFile(out + "/input"), "/dev/null\n") << "never the server's own input";
    }
}

TEST_F(RunExtension, ACancelledWaitEndsTheDriversGroup)
{
    installDriver(env.path("drivers/driver"), "sleep 1000 &\necho $! >> '" + out + "/pids'\n"
                                              ": > '" + out + "/started'\nexec sleep 1000\n");
    registerDriver(".DRV", env.path("drivers/driver"));
    const auto server = interpretedDriverRequest(30);
    EXPECT_EQ(run(*server, true), DriverEnd::Cancelled);
    EXPECT_LT(elapsed.count(), 10);
    expectNothingLeft();
}

TEST_F(RunExtension, ADriverThatCannotStartIsReported)
{
    registerDriver(".DRV", env.path("drivers/missing driver"));
    const auto server = interpretedDriverRequest(30);
    const auto reports = reqwell_test::reportsDuring([&] { EXPECT_EQ(run(*server), DriverEnd::NotStarted); });
    EXPECT_NE(server->lastError().find("missing driver"), std::string::npos) << server->lastError();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].origin, "nimbra");
    EXPECT_NE(reports[0].text.find("\"" + env.path("drivers/missing driver") + "\""), std::string::npos)
        << reports[0].text;
    EXPECT_NE(reports[0].text.find("No such file or directory"), std::string::npos) << reports[0].text;

    const auto plain = makeServer();
    Reqwell::HTTPINFO record;
    putFile("/page.htm", "<p>static</p>");
    ASSERT_EQ(interpret(*plain, "GET /page.htm HTTP/1.1\r\n\r\n", record).state, Reqwell::InterpretState::Complete);
    EXPECT_EQ(run(*plain), DriverEnd::NotStarted) << "a request that runs no driver";
}
