// The built-in drivers carried out by the request interpreter itself: the
// CGI program sees Gatehand's exchange, the interpreter's own exchange is
// never made, and whatever the run made goes with the request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "BuiltInDrivers.h"
#include "ServerFixture.h"

using Reqwell::DriverEnd;
using reqwell_test::ServerFixture;

namespace {

// Wraps RunExtension so that its result lands in end; end stays empty if the coroutine never
// finishes.
asio::awaitable<void> awaitRun(Reqwell::Server& server, std::optional<DriverEnd>& end)
{
    end = co_await server.RunExtension();
}

// Runs the extension on a private io_context. io.run() returns once no work is left, so a run that
// stalls without a result fails EXPECT_TRUE(end) and is reported as NotStarted.
DriverEnd run(Reqwell::Server& server)
{
    asio::io_context io;
    std::optional<DriverEnd> end;
    asio::co_spawn(io, awaitRun(server, end), asio::detached);
    io.run();
    EXPECT_TRUE(end);
    return end.value_or(DriverEnd::NotStarted);
}

// Counts the entries in a folder. A missing folder gives 0, because the error code ends the loop
// instead of throwing.
int entriesIn(const std::string& folder)
{
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

class BuiltInRun : public ServerFixture {
protected:
    void SetUp() override
    {
        // Carried out in process, the driver's program is never started: any
        // file at its place in the program folder will do.
        testing_support::writeFile(app + std::string(Reqwell::kNimbraCgiDriver), "not run");
        testing_support::writeFile(app + std::string(Reqwell::kStandardCgiDriver), "not run");
        // Registering .EXE and .CGI with the two driver paths makes requests for such URLs choose
        // the built-in drivers.
        registerDriver(".EXE", app + std::string(Reqwell::kNimbraCgiDriver));
        registerDriver(".CGI", app + std::string(Reqwell::kStandardCgiDriver));
    }

    // AppPath is set before interpreting, because with an empty installation path every driver
    // would be a plain Program, as the driver table shows. Checking Complete here means that every
    // test starts its run from a fully read request.
    std::unique_ptr<Reqwell::Server> interpreted(const std::string& request)
    {
        auto server = makeServer(1, nimbra::RequestFiles::OnDemand);
        server->AppPath = app;
        Reqwell::HTTPINFO record;
        EXPECT_EQ(interpret(*server, request, record).state, Reqwell::InterpretState::Complete);
        return server;
    }

    // Puts a shell script under the document root and makes it executable. An ASSERT failure here
    // returns only from this helper, not from the test.
    void program(const std::string& urlPath, const std::string& body)
    {
        putFile(urlPath, "#!/bin/sh\n" + body);
        ASSERT_EQ(::chmod((root + urlPath).c_str(), 0755), 0);
    }

    const std::string app = env.path("app/");
};

}  // namespace

TEST_F(BuiltInRun, ANimbraCgiProgramGetsGatehandsExchangeAndNothingOfTheInterpretersIsMade)
{
    // The script splits its first argument at commas into the information file, a close file, the
    // .ini and a marker. It writes the .ini's first line followed by the posted content to the
    // output file that the .ini names, rewrites Output Type in the information mailbox, and
    // creates the marker. The expected body is therefore "[CGI]\r\n" followed by hello.
    program("/cgi/prog.exe", "IFS=, read info close ini marker <<EOF\n$1\nEOF\n"
                             "answer=$(sed -n 's/^Output File = \\(.*\\)\\r$/\\1/p' \"$ini\")\n"
                             "{ head -n 1 \"$ini\"; cat \"$(sed -n 's/^Content File = \\(.*\\)\\r$/\\1/p' \"$ini\")\"; }"
                             " > \"$answer\"\n"
                             "sed 's#^Output Type = .*\\r$#Output Type = text/x-mine\\r#' \"$NIMBRA_MAILBOX$info\""
                             " > \"$NIMBRA_MAILBOX.t$$\" && mv \"$NIMBRA_MAILBOX.t$$\" \"$NIMBRA_MAILBOX$info\"\n"
                             ": > \"$marker\"\n");
    auto server = interpreted("POST /cgi/prog.exe/x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(server->driverKind(), Reqwell::DriverKind::NimbraCgi);
    EXPECT_EQ(server->informationMailbox(), nullptr) << "no mailbox that only Gatehand would read";
    EXPECT_FALSE(testing_support::fileExists(server->files().information())) << "no .ini either";

    ASSERT_EQ(run(*server), DriverEnd::Signalled);
    const auto answer = server->answerRequest();
    ASSERT_TRUE(answer);
    // The Output Type the program wrote into the mailbox is expected to become the answer's
    // Content-Type.
    EXPECT_NE(answer->head.find("\r\nContent-Type: text/x-mine\r\n"), std::string::npos) << answer->head;
    EXPECT_EQ(answer->body.bytes, "[CGI]\r\nhello") << "the program's own exchange, with the body";

    // The run's four files and two mailboxes live with the request; then
    // the output and the marker go, and the two files the next run with the
    // number writes again are emptied.
    const std::string cgiFiles = env.path("tmp/Corvanta/Trevox/Services/NimbraCGI/");
    EXPECT_EQ(entriesIn(cgiFiles), 4);
    EXPECT_EQ(entriesIn(env.path("mailbox")), 2);
    server.reset();
    EXPECT_EQ(entriesIn(env.path("mailbox")), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(cgiFiles)) {
        left.push_back(entry.path().extension().string());
        EXPECT_EQ(entry.file_size(), 0u) << entry.path();
    }
    // Sorted because directory iteration order is unspecified.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".ini", ".inp"}));
}

TEST_F(BuiltInRun, AStandardCgiScriptsStatusAndFieldsMakeTheAnswer)
{
    // The script prints a CGI head with Status, Location and Set-Cookie, then an empty line, then
    // the query string as its body.
    program("/cgi/go.cgi", "printf 'Status: 307\\nLocation: /there\\nSet-Cookie: a=1\\n\\n%s' \"$QUERY_STRING\"\n");
    auto server = interpreted("GET /cgi/go.cgi?q=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(server->driverKind(), Reqwell::DriverKind::StandardCgi);
    ASSERT_EQ(run(*server), DriverEnd::Signalled);
    const auto answer = server->answerRequest();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Reqwell::answerCode(*answer), "307");
    const std::vector<std::string> lines = reqwell_test::headLines(answer->head);
    // The head needs at least eight lines: the status line, three fields that are not compared,
    // and the five compared below, the last being the empty line.
    ASSERT_GE(lines.size(), 8u);
    // Only the code 307 came from the script; the reason phrase is expected to be filled in for
    // it.
    EXPECT_EQ(lines[0], "HTTP/1.1 307 Temporary Redirect");
    // Lines from index 4 on must follow buildScriptHead's order: type, the script's own fields in
    // order, then the length of "q=1".
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{"Content-Type: text/html", "Location: /there", "Set-Cookie: a=1",
                                        "Content-Length: 3", ""}));
    EXPECT_EQ(answer->body.bytes, "q=1");
}

TEST_F(BuiltInRun, ScriptsThatFailAreA500AndMissingOnesA404)
{
    // Output without any CGI head is expected to make the run fail rather than produce an answer.
    program("/cgi/bad.cgi", "echo no head at all\n");
    auto bad = interpreted("GET /cgi/bad.cgi HTTP/1.1\r\n\r\n");
    EXPECT_EQ(run(*bad), DriverEnd::Failed);
    // A missing script is expected to end normally, with a 404 answer rather than a failure.
    auto missing = interpreted("GET /cgi/none.cgi HTTP/1.1\r\n\r\n");
    EXPECT_EQ(run(*missing), DriverEnd::Signalled);
    const auto answer = missing->answerRequest();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Reqwell::answerCode(*answer), "404");
}
