/*
 * Runs real shell scripts through ScriptRun inside an asio io_context and checks the answer's head
 * and body. It also covers standard error sent to the diagnostics, a malformed head, the time
 * limit, cancellation, and scripts or interpreters that cannot start. The fixture writes each
 * script into an isolated site folder and builds a launch with one environment entry and a spool
 * folder. It then drives run() to its end and times it. A DiagnosticsRecorder made before the run
 * collects what is reported.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "DiagnosticsRecorder.h"
#include "FileText.h"
#include "ScriptRun.h"
#include "TestEnvironment.h"
#include "ChildProgram.h"
#include "UniqueFd.h"

using ScriptCgi::ScriptEnd;
using ScriptCgi::ScriptRun;

namespace {

// Milliseconds a process started by a script may take to disappear once its run has ended.
constexpr int kPatienceMs = 10000;

class ScriptRunTest : public ::testing::Test {
protected:
    // Writes an sh script under site/ and sets its mode; 0644 leaves it without the execute bit
    // for the permission case.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const std::string path = env.path("site/" + name);
        testing_support::writeFile(path, "#!/bin/sh\n" + body);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    ScriptCgi::ScriptLaunch launch(const std::string& path)
    {
        return {.script = path, .environment = {"GATEWAY_INTERFACE=CGI/1.1"}, .spoolFolder = env.path("tmp/")};
    }

    // Runs to its end; with cancelAfter, the awaiting side gives up then,
    // as a connection whose client hangs up does.
    ScriptEnd run(ScriptRun& run, ScriptCgi::ScriptLaunch what,
                  std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt)
    {
        // The coroutine stores the run's end. The slot bound to co_spawn carries a terminal cancel
        // into run.run when the timer fires. With no cancelAfter the timer is never armed, so
        // io.run returns once the run is over. If end was never set the test fails and Failed is
        // returned.
        asio::io_context io;
        std::optional<ScriptEnd> end;
        asio::cancellation_signal cancel;
        auto body = [&]() -> asio::awaitable<void> { end = co_await run.run(std::move(what)); };
        asio::co_spawn(io, body(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
        asio::steady_timer timer(io);
        if (cancelAfter) {
            timer.expires_after(*cancelAfter);
            timer.async_wait([&](std::error_code) { cancel.emit(asio::cancellation_type::terminal); });
        }
        const auto before = std::chrono::steady_clock::now();
        io.run();
        elapsed = std::chrono::steady_clock::now() - before;
        EXPECT_TRUE(end);
        return end.value_or(ScriptEnd::Failed);
    }

    // A spooled body is read from offset 0 of its descriptor; a smaller one is still in memory.
    std::string bodyOf(ScriptRun& run)
    {
        ScriptCgi::ScriptBody& body = run.body();
        if (!body.spooled())
            return body.bytes();
        std::string bytes(body.size(), '\0');
        platform::readAllAt(body.spool().get(), bytes.data(), bytes.size(), 0);
        return bytes;
    }

    testing_support::IsolatedEnvironment env;
    std::chrono::duration<double> elapsed{};
};

}  // namespace

TEST_F(ScriptRunTest, TheBodyGoesInOnStandardInputAndTheAnswerComesBack)
{
    // Bytes 0..250 repeating: a piece taken from a wrong offset shows.
    std::string body(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 251);
    const std::string raw = "POST /echo.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // The file holds the request head, the body and trailing bytes. bodyOffset and bodyLength must
    // pick out the body alone for standard input.
    testing_support::writeFile(env.path("tmp/1.tmp"), raw + body + "trailing bytes of no request");
    // The script prints its working folder as X-Folder, then copies standard input back, so the
    // answer body must equal the body byte for byte.
    const std::string echo = script("echo.cgi", "printf 'Content-Type: application/octet-stream\\r\\n"
                                                "X-Folder: %s\\r\\n\\r\\n' \"$(pwd)\"\n"
                                                "exec cat\n");
    ScriptCgi::ScriptLaunch what = launch(echo);
    what.bodyFile = env.path("tmp/1.tmp");
    what.bodyOffset = raw.size();
    what.bodyLength = body.size();
    ScriptRun echoing("test");
    ASSERT_EQ(run(echoing, what), ScriptEnd::Answered);
    EXPECT_EQ(echoing.head().contentType(), "application/octet-stream");
    // Content-Type is kept apart from fields, so X-Folder is the first field.
    EXPECT_EQ(echoing.head().fields().at(0).second, env.path("site")) << "the script runs in its own folder";
    EXPECT_TRUE(echoing.body().spooled());
    EXPECT_EQ(bodyOf(echoing), body) << "exactly the body, not the head nor what came after it";
}

TEST_F(ScriptRunTest, AScriptThatNeverReadsItsInputIsStillAnswered)
{
    // 2 << 20 is 2 MiB that the script never reads; the run must still end Answered with the
    // script's output.
    testing_support::writeFile(env.path("tmp/1.tmp"), std::string(2 << 20, 'b'));
    ScriptCgi::ScriptLaunch what = launch(script("deaf.cgi", "printf 'Content-Type: text/plain\\n\\nok'\n"));
    what.bodyFile = env.path("tmp/1.tmp");
    what.bodyLength = 2 << 20;
    ScriptRun deaf("test");
    EXPECT_EQ(run(deaf, what), ScriptEnd::Answered);
    EXPECT_EQ(bodyOf(deaf), "ok");
}

TEST_F(ScriptRunTest, ItsStandardErrorReachesTheDiagnosticsLineByLineAndBounded)
{
    const std::string path = script("talks.cgi", "{\n"
                                                 "printf 'short\\n'\n"
                                                 "printf 'with a\\033 control character\\n'\n"
                                                 "head -c 3000 /dev/zero | tr '\\0' 'x'; echo\n"
                                                 "i=0; while [ $i -lt 150 ]; do echo line $i; i=$((i+1)); done\n"
                                                 "} >&2\n"
                                                 "printf 'Content-Type: text/plain\\n\\n'\n"
                                                 "printf 'last words' >&2\n");
    // Lines go to the sink one by one, and only so many.
    testing_support::DiagnosticsRecorder recorder;
    ScriptRun talking("test");
    ASSERT_EQ(run(talking, launch(path)), ScriptEnd::Answered);
    const std::vector<std::string> texts = recorder.texts();
    ASSERT_EQ(texts.size(), 101u);
    const std::string prefix = "the CGI script \"" + path + "\" wrote on its standard error: ";
    EXPECT_EQ(texts[0], prefix + "short");
    EXPECT_EQ(texts[1], prefix + "with a? control character") << "a control character cannot break the line";
    EXPECT_EQ(texts[2], prefix + std::string(1000, 'x')) << "a long line is cut";
    EXPECT_EQ(texts[99], prefix + "line 96");
    EXPECT_NE(texts[100].find("more than 100 lines"), std::string::npos) << texts[100];
}

TEST_F(ScriptRunTest, AHeadWithoutItsEmptyLineIsMalformedAndSaysHowTheScriptEnded)
{
    const std::string path = script("broken.cgi", "echo 'Content-Type: text/plain'\necho hello\nexit 3\n");
    testing_support::DiagnosticsRecorder recorder;
    ScriptRun broken("test");
    EXPECT_EQ(run(broken, launch(path)), ScriptEnd::Malformed);
    const std::vector<std::string> texts = recorder.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"" + path + "\""), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("no header field"), std::string::npos) << texts[0];
}

TEST_F(ScriptRunTest, AtTheTimeLimitOrWhenTheCallerGivesUpTheScriptsWholeGroupIsEnded)
{
    // The script starts a background sleep, writes that pid to child and its own pid to self, then
    // execs sleep so that pid is the one that hangs.
    const std::string path = script("hangs.cgi", "sleep 1000 &\necho $! > '" + env.path("child") + "'\n"
                                                 "echo $$ > '" + env.path("self") + "'\nexec sleep 1000\n");
    struct Case {
        const char* name;
        int32_t maxTime;
        std::optional<std::chrono::milliseconds> cancelAfter;
        ScriptEnd end;
    };
    const Case cases[] = {
        {"the time limit", 1, std::nullopt, ScriptEnd::TimeLimit},
        {"the caller gives up", 60, std::chrono::milliseconds(500), ScriptEnd::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(env.path("child").c_str());
        ScriptCgi::ScriptLaunch what = launch(path);
        // The first case allows maxTime 1 and waits for it; the second allows 60 but cancels after
        // 500 ms. Either way the run must end in under 5 s and both processes must be gone.
        what.limit = Reqwell::TimeLimit{std::chrono::system_clock::now(), c.maxTime};
        ScriptRun hanging("test");
        EXPECT_EQ(run(hanging, what, c.cancelAfter), c.end);
        EXPECT_LT(elapsed.count(), 5);
        for (const char* name : {"child", "self"})
            EXPECT_TRUE(testing_support::goneWithin(std::stoi(testing_support::readFile(env.path(name))), kPatienceMs)) << name;
    }
}

TEST_F(ScriptRunTest, TheScriptOrItsInterpreterMustBeThere)
{
    const std::string plain = script("plain.cgi", "printf 'Content-Type: text/plain\\n\\nby sh'\n", 0644);
    struct Case {
        const char* name;
        std::string script;
        std::string interpreter;
        ScriptEnd end;
        std::string said;
    };
    // A missing script, a folder and a file without the execute bit each end NoScript with one
    // diagnostic. The same file run by /bin/sh answers, and a missing interpreter ends NoScript
    // naming it.
    const Case cases[] = {
        {"a script that is not there", env.path("site/none.cgi"), "", ScriptEnd::NoScript,
         "cannot be found (No such file or directory)"},
        {"a folder", env.path("site"), "", ScriptEnd::NoScript, "cannot be found (it is a folder)"},
        {"a script without the execute bit", plain, "", ScriptEnd::NoScript, "cannot be started (Permission denied)"},
        {"the same script run by its interpreter", plain, "/bin/sh", ScriptEnd::Answered, ""},
        {"an interpreter that is not there", plain, "/no/python3", ScriptEnd::NoScript,
         "cannot be started by \"/no/python3\" (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::DiagnosticsRecorder recorder;
        ScriptCgi::ScriptLaunch what = launch(c.script);
        what.interpreter = c.interpreter;
        ScriptRun running("test");
        EXPECT_EQ(run(running, what), c.end);
        const std::vector<std::string> texts = recorder.texts();
        // An empty expected text marks the case that must answer with no diagnostics at all.
        if (c.said.empty()) {
            EXPECT_TRUE(texts.empty());
            EXPECT_EQ(bodyOf(running), "by sh");
            continue;
        }
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.said), std::string::npos) << texts[0];
    }
}
