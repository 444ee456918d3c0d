/*
 * Runs the built Gatehand driver against a FakeHost that plays the request interpreter. The host
 * fills an information mailbox with its request text, empties a close mailbox and writes the raw
 * request file. It then starts the driver with both handles and two file names joined by commas.
 * Shell scripts from cgiProgram stand in for the CGI program under the document root: they copy
 * what they receive into out/, write an answer, and may report an output type and signal
 * completion in several ways. The tests check the driver's files, the host's output file and type,
 * the CLOSE word, exit statuses and one-line reports on standard error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "CodePage.h"
#include "FolderWatch.h"
#include "Mailbox.h"
#include "Process.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

using platform::CodePage;

namespace {

// Upper bound in milliseconds for the FolderWatch waits and for the poll on the program's exit.
constexpr int kPatienceMs = 10000;
// NIMBRA_APP_DIR is joined to the relative path with no separator added, so it must end in one.
const std::string kGatehand = std::string(NIMBRA_APP_DIR) + "DurevivozAVE/CGI/Gatehand.exe";

// Where the program reports its output type: the information mailbox, the information file, both,
// or nowhere.
enum class TypeVia { Mailbox, File, Both, None };
// How the program signals completion. The Mailbox values write a word into the close mailbox, by
// rename, with blanks around it, or in place. The Marker values create the close marker file, and
// Never keeps running.
enum class CloseVia { MailboxWord, MailboxWithBlanks, MailboxInPlace, Marker, MarkerMovedIn, Never };

void writeScript(const std::string& path, const std::string& body)
{
    // LC_ALL=C makes sed and printf work on bytes whatever the test's locale. The mode 0755 lets
    // the driver execute the script.
    testing_support::writeFile(path, "#!/bin/sh\nexport LC_ALL=C\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A CGI program that takes part through files and mailboxes alone: it keeps
// copies of what it was given in out, answers `answer`, reports its type and
// signals as told.
std::string cgiProgram(const std::string& out, TypeVia type, CloseVia close, const std::string& answer)
{
    // The first argument holds four comma-separated fields: information mailbox handle, close
    // mailbox handle, information file, close marker. read splits them with IFS=,. A mailbox file
    // is $NIMBRA_MAILBOX followed directly by its handle. The input and answer file names come
    // from the "Content File = " and "Output File = " lines, and sed drops the trailing CR.
    std::string body = "out='" + out + "'\n"
                       "printf '%s' \"$1\" > \"$out/args\"\n"
                       "IFS=, read info close ini marker <<EOF\n$1\nEOF\n"
                       "box=\"$NIMBRA_MAILBOX$info\"\n"
                       "cat \"$box\" > \"$out/mailbox\"\n"
                       "cat \"$ini\" > \"$out/ini\"\n"
                       "inp=$(sed -n 's/^Content File = \\(.*\\)\\r$/\\1/p' \"$ini\")\n"
                       "cat \"$inp\" > \"$out/inp\"\n"
                       "answer=$(sed -n 's/^Output File = \\(.*\\)\\r$/\\1/p' \"$ini\")\n"
                       "printf '%s' '" + answer + "' > \"$answer\"\n";
    // The edited copy goes to a temporary named with the shell's pid ($$) and is renamed over the
    // mailbox, so the driver never reads it half-written.
    if (type == TypeVia::Mailbox || type == TypeVia::Both)
        body += "sed 's#^Output Type = .*\\r$#Output Type = text/x-mailbox\\r#' \"$box\" > \"$NIMBRA_MAILBOX.t$$\"\n"
                "mv \"$NIMBRA_MAILBOX.t$$\" \"$box\"\n";
    // The same edit on the information file. In the Both case the test expects the mailbox's type
    // to win.
    if (type == TypeVia::File || type == TypeVia::Both)
        body += "sed 's#^Output Type = .*\\r$#Output Type = text/x-file\\r#' \"$ini\" > \"$ini.t\"\n"
                "mv \"$ini.t\" \"$ini\"\n";
    // MailboxWord and MailboxWithBlanks build the word in a temporary and rename it onto the close
    // mailbox. MailboxInPlace writes straight into it, so the driver must notice a change to an
    // existing file.
    switch (close) {
    case CloseVia::MailboxWord:
        body += "printf CLOSE > \"$NIMBRA_MAILBOX.c$$\"\nmv \"$NIMBRA_MAILBOX.c$$\" \"$NIMBRA_MAILBOX$close\"\n";
        break;
    case CloseVia::MailboxWithBlanks:
        body += "printf ' Close \\n' > \"$NIMBRA_MAILBOX.c$$\"\nmv \"$NIMBRA_MAILBOX.c$$\" \"$NIMBRA_MAILBOX$close\"\n";
        break;
    case CloseVia::MailboxInPlace:
        body += "printf 'Close\\n' > \"$NIMBRA_MAILBOX$close\"\n";
        break;
    case CloseVia::Marker:
        // ": >" creates an empty marker. MarkerMovedIn creates it under another name and renames
        // it in.
        body += ": > \"$marker\"\n";
        break;
    case CloseVia::MarkerMovedIn:
        body += ": > \"$marker.t\"\nmv \"$marker.t\" \"$marker\"\n";
        break;
    case CloseVia::Never:
        // The pid is written through a rename so a watcher only ever sees a complete file. exec
        // keeps that same pid for the sleep the test later waits to see ended.
        body += "echo $$ > \"$out/pid.t\"\nmv \"$out/pid.t\" \"$out/pid\"\nexec sleep 1000\n";
        break;
    }
    return body;
}

// Default request: the path holds a blank and an apostrophe, and the raw request ends in the 5
// body bytes "hello" that match Content Length.
struct Request {
    std::string executablePath = "/cgi bin/it's.exe";
    std::string method = "POST";
    std::string queryString = "name=\xE5\xBC\xA0\xE4\xB8\x89";  // name=张三
    std::string contentLength = "5";
    std::string accept = "text/html = Yes\r\n*/* = Yes\r\n";
    // Empty: the host's content file is not there at all.
    std::string rawRequest = "POST /cgi%20bin/it's.exe/extra HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
};

// The request interpreter's side, played by the test: its two mailboxes,
// its raw request file and its output file name.
class FakeHost {
public:
    // Two fresh mailboxes. The information handle also names the driver's own files in
    // gatehandBase.
    FakeHost(testing_support::IsolatedEnvironment& env, CodePage codePage)
        : m_env(env), m_codePage(codePage), documentRoot(env.path("site")),
          contentFile(env.path("tmp/host/1.tmp")), outputFile(env.path("tmp/host/1.out"))
    {
        std::error_code ec;
        information = platform::Mailbox::create("", ec);
        close = platform::Mailbox::create("", ec);
        EXPECT_TRUE(information && close) << ec.message();
    }

    // The host's text: [Expanding] with the request facts, [System] with the host's output and
    // content files and an empty Output Type, then [Accept]. "Content Type =  text/plain" has two
    // blanks, but the expected text has one, so the driver must trim values.
    std::string hostText(const Request& r) const
    {
        return "[Expanding]\r\n"
               "Server Port = 8080\r\n"
               "Server Name = Corvanta WEBServer\r\n"
               "Server Software = Nimbra Services\r\n"
               "Request Keep Alive = \r\n"
               "Document Root = " + documentRoot + "\r\n"
               "Executable Path = " + r.executablePath + "\r\n"
               "Referer = \r\n"
               "Query String = " + r.queryString + "\r\n"
               "Logical Path = /extra\r\n"
               "Physical Path = " + documentRoot + "/cgi bin/extra\r\n"
               "Request Protocol = HTTP/1.1\r\n"
               "Request Method = " + r.method + "\r\n"
               "Content Type =  text/plain\r\n"
               "Content Length = " + r.contentLength + "\r\n"
               "User Agent = curl/7.88.1\r\n"
               "Remote Host = 127.0.0.1:8080\r\n"
               "Remote Address = 127.0.0.1\r\n"
               "\r\n[System]\r\n"
               "Output File = " + outputFile + "\r\n"
               "Content File = " + contentFile + "\r\n"
               "Output Type = \r\n"
               "\r\n[Accept]\r\n" + r.accept + "\r\n\r\n";
    }

    // What the program must find: the host's values under the same keys,
    // the driver's own file names, and the host's Accept block.
    std::string expectedCgiText(const Request& r) const
    {
        const std::string base = gatehandBase();
        std::string accept = r.accept;
        if (accept.ends_with("\r\n"))
            accept.resize(accept.size() - 2);
        // The section is [CGI] with a CGIVersion line first. Content Length becomes "0" for
        // anything but "5", so both "0" and "abc" expect 0. [System] names the driver's own .out
        // and .inp files, not the host's.
        return "[CGI]\r\n"
               "CGIVersion = Nimbra - CGI /1.0\r\n"
               "Server Port = 8080\r\n"
               "Server Name = Corvanta WEBServer\r\n"
               "Server Software = Nimbra Services\r\n"
               "Request Keep Alive = \r\n"
               "Document Root = " + documentRoot + "\r\n"
               "Executable Path = " + r.executablePath + "\r\n"
               "Referer = \r\n"
               "Query String = " + r.queryString + "\r\n"
               "Logical Path = /extra\r\n"
               "Physical Path = " + documentRoot + "/cgi bin/extra\r\n"
               "Request Protocol = HTTP/1.1\r\n"
               "Request Method = " + r.method + "\r\n"
               "Content Type = text/plain\r\n"
               "Content Length = " + (r.contentLength == "5" ? "5" : "0") + "\r\n"
               "User Agent = curl/7.88.1\r\n"
               "Remote Host = 127.0.0.1:8080\r\n"
               "Remote Address = 127.0.0.1\r\n"
               "\r\n[System]\r\n"
               "Output File = " + base + ".out\r\n"
               "Content File = " + base + ".inp\r\n"
               "Output Type = \r\n"
               "\r\n[Accept]\r\n" + accept + "\r\n\r\n";
    }

    // A fixed folder under tmp, then "Nimbra_CGI~" and the information handle. For handle 7 the
    // base is ...Nimbra_CGI~7, and the tests add .ini, .inp, .out and .close to it.
    std::string gatehandBase() const
    {
        return m_env.path("tmp/Corvanta/Trevox/Services/NimbraCGI/Nimbra_CGI~") +
               std::to_string(information->handle());
    }

    // The close mailbox is emptied so a CLOSE from an earlier run cannot count. The host output
    // file is removed so a stale answer cannot pass a check. An empty rawRequest removes the
    // content file instead of writing it.
    std::optional<platform::ChildProcess> startDriver(const Request& r)
    {
        EXPECT_TRUE(information->write(platform::toCodePage(hostText(r), m_codePage)));
        EXPECT_TRUE(close->write(""));
        if (r.rawRequest.empty())
            ::unlink(contentFile.c_str());
        else
            testing_support::writeFile(contentFile, r.rawRequest);
        ::unlink(outputFile.c_str());
        std::error_code ec;
        // /x/1.ini and /x/1.close are the host's names for the third and fourth fields. The args
        // check expects the program to get the driver's own names there instead.
        auto driver = platform::ChildProcess::start(
            kGatehand,
            {std::to_string(information->handle()) + "," + std::to_string(close->handle()) + ",/x/1.ini,/x/1.close"},
            {}, ec);
        EXPECT_TRUE(driver) << ec.message();
        return driver;
    }

    // Runs the driver to its end, as the host would wait for its signal.
    void runDriver(const Request& r)
    {
        auto driver = startDriver(r);
        ASSERT_TRUE(driver);
        const auto status = driver->wait();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }

    std::string outputType() const
    {
        const std::string text = platform::fromCodePage(information->read(), m_codePage);
        const std::size_t line = text.find("\r\nOutput Type = ");
        // 16 is the length of "\r\nOutput Type = " (2 + 14), so the value starts right after it
        // and runs to the next CRLF. Searching from line + 2 skips the CRLF that begins the match.
        return line == std::string::npos ? "<no line>" : text.substr(line + 16, text.find("\r\n", line + 2) - line - 16);
    }

private:
    testing_support::IsolatedEnvironment& m_env;
    CodePage m_codePage;

public:
    // Public so a test can point outputFile elsewhere for one case.
    std::string documentRoot;
    std::string contentFile;
    std::string outputFile;
    std::optional<platform::Mailbox> information;
    std::optional<platform::Mailbox> close;
};

class GatehandTest : public ::testing::Test {
protected:
    // out receives the program's copies; site is the document root that request paths are taken
    // under.
    void SetUp() override
    {
        ::mkdir(env.path("out").c_str(), 0700);
        ::mkdir(env.path("site").c_str(), 0700);
    }

    // The URL path is placed under site, so the default request runs this script.
    void install(const std::string& urlPath, TypeVia type, CloseVia close, const std::string& answer = "hello")
    {
        writeScript(env.path("site") + urlPath, cgiProgram(env.path("out"), type, close, answer));
    }

    std::string out(const std::string& name) { return testing_support::readFile(env.path("out/" + name)); }

    testing_support::IsolatedEnvironment env;
};

// True only if poll reports the fd readable within the timeout. For a pidfd that means the process
// has exited, and a timeout of 0 checks without waiting.
bool readableWithin(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
}

}  // namespace

TEST_F(GatehandTest, HandsTheRequestToTheProgramAndItsAnswerBack)
{
    for (const CodePage codePage : {CodePage::Utf8, CodePage::Gb18030}) {
        SCOPED_TRACE(platform::codePageName(codePage));
        // NIMBRA_CODEPAGE makes the driver use the same page the host encodes with, so the
        // expected files are converted to it too.
        env.set("NIMBRA_CODEPAGE", platform::codePageName(codePage));
        FakeHost host(env, codePage);
        const Request request;
        install(request.executablePath, TypeVia::Mailbox, CloseVia::MailboxWord, "<p>\xE4\xBD\xA0\xE5\xA5\xBD</p>");
        host.runDriver(request);

        const std::string base = host.gatehandBase();
        const std::string expected = platform::toCodePage(host.expectedCgiText(request), codePage);
        EXPECT_EQ(out("ini"), expected) << "the information file, in the system code page";
        EXPECT_EQ(out("mailbox"), expected) << "the information mailbox holds the same text";
        // Only the last Content Length bytes of the raw request form the body.
        EXPECT_EQ(out("inp"), "hello") << "the body: the last Content Length bytes of the raw request";
        const std::string args = out("args");
        // The last two fields must be the driver's own .ini and .close, and three commas mean
        // exactly four fields.
        EXPECT_TRUE(args.ends_with("," + base + ".ini," + base + ".close")) << args;
        EXPECT_EQ(std::count(args.begin(), args.end(), ','), 3);

        EXPECT_EQ(testing_support::readFile(host.outputFile), "<p>\xE4\xBD\xA0\xE5\xA5\xBD</p>");
        // The type the program wrote into the driver's mailbox reaches the host's information
        // mailbox.
        EXPECT_EQ(host.outputType(), "text/x-mailbox");
        EXPECT_EQ(host.close->read(), "CLOSE");
    }
}

TEST_F(GatehandTest, TheProgramMayReportItsTypeAndSignalEitherWay)
{
    struct Case {
        const char* name;
        TypeVia type;
        CloseVia close;
        std::string hostType;
    };
    const Case cases[] = {
        {"a type in the mailbox and the close word", TypeVia::Mailbox, CloseVia::MailboxWord, "text/x-mailbox"},
        {"a type in the information file and Close with blanks", TypeVia::File, CloseVia::MailboxWithBlanks,
         "text/x-file"},
        {"the mailbox's type beats the file's; the close marker ends the wait", TypeVia::Both, CloseVia::Marker,
         "text/x-mailbox"},
        {"no type at all leaves the host's line empty", TypeVia::None, CloseVia::Marker, ""},
        {"Close written into the mailbox in place ends the wait", TypeVia::None, CloseVia::MailboxInPlace, ""},
        {"a close marker renamed into place ends the wait", TypeVia::Mailbox, CloseVia::MarkerMovedIn,
         "text/x-mailbox"},
    };
    // One host serves every case; each startDriver call resets the mailboxes and removes the
    // output file.
    FakeHost host(env, CodePage::Utf8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Request request;
        install(request.executablePath, c.type, c.close);
        host.runDriver(request);
        EXPECT_EQ(host.outputType(), c.hostType);
        EXPECT_EQ(testing_support::readFile(host.outputFile), "hello");
        EXPECT_EQ(host.close->read(), "CLOSE");
    }
}

TEST_F(GatehandTest, ARequestWithoutABodyGetsAnEmptyContentFile)
{
    struct Case {
        const char* name;
        std::string method;
        std::string contentLength;
        std::string accept;
    };
    const Case cases[] = {
        {"a GET", "GET", "0", "*/* = Yes\r\n"},
        {"a length that is no number counts as 0", "POST", "abc", "*/* = Yes\r\n"},
        {"a request without an Accept header", "GET", "0", ""},
    };
    FakeHost host(env, CodePage::Utf8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.method = c.method;
        request.contentLength = c.contentLength;
        request.accept = c.accept;
        install(request.executablePath, TypeVia::None, CloseVia::Marker);
        host.runDriver(request);
        // The raw request still ends in "hello", but a length of 0 means nothing is copied.
        EXPECT_EQ(out("inp"), "");
        EXPECT_EQ(out("ini"), host.expectedCgiText(request));
        EXPECT_EQ(testing_support::readFile(host.outputFile), "hello");
    }
}

TEST_F(GatehandTest, NoProgramOutsideTheDocumentRootIsEverRun)
{
    // Each would report that it ran, and signal so that the driver ends.
    const std::string ran = "printf ran > '" + env.path("out/ran") + "'\n"
                            "IFS=, read info close ini marker <<EOF\n$1\nEOF\n: > \"$marker\"\n";
    writeScript(env.path("outside.exe"), ran);
    writeScript(env.path("sitex.exe"), ran);
    ::mkdir(env.path("site/folder.exe").c_str(), 0700);
    struct Case {
        const char* name;
        std::string executablePath;
    };
    const Case cases[] = {
        {"a program that does not exist", "/nothing.exe"},
        {"a path that climbs out of the root", "/../outside.exe"},
        {"a path that climbs out through a folder", "/folder.exe/../../outside.exe"},
        {"a path that does not start with a slash", "x.exe"},
        {"a folder is no program", "/folder.exe"},
    };
    FakeHost host(env, CodePage::Utf8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(env.path("out/ran").c_str());
        Request request;
        request.executablePath = c.executablePath;
        host.runDriver(request);
        // A refused path still gets CLOSE to the host, and no output file.
        EXPECT_EQ(host.close->read(), "CLOSE") << "the host is told at once";
        EXPECT_FALSE(testing_support::fileExists(host.outputFile)) << "so it answers 404";
        EXPECT_FALSE(testing_support::fileExists(env.path("out/ran")));
    }
}

// Every run here uses the same information handle, so the driver's file names repeat between runs.
TEST_F(GatehandTest, FilesOfAnEarlierRunWithTheSameHandleAreNeverTakenForThisRuns)
{
    FakeHost host(env, CodePage::Utf8);
    const Request request;
    install(request.executablePath, TypeVia::None, CloseVia::Marker, "first answer");
    host.runDriver(request);
    ASSERT_EQ(testing_support::readFile(host.outputFile), "first answer");
    ASSERT_TRUE(testing_support::fileExists(host.gatehandBase() + ".close"));

    // This program signals only after its answer is written; a close marker
    // or an output left from the first run must not count for it.
    install(request.executablePath, TypeVia::None, CloseVia::MailboxWord, "second answer");
    host.runDriver(request);
    EXPECT_EQ(testing_support::readFile(host.outputFile), "second answer");

    // This program signals without writing any output, so a leftover .out from the second run must
    // not be copied to the host.
    writeScript(env.path("site") + request.executablePath,
                "IFS=, read info close ini marker <<EOF\n$1\nEOF\n"
                "printf CLOSE > \"$NIMBRA_MAILBOX.c$$\"\nmv \"$NIMBRA_MAILBOX.c$$\" \"$NIMBRA_MAILBOX$close\"\n");
    host.runDriver(request);
    EXPECT_FALSE(testing_support::fileExists(host.outputFile)) << "a program that wrote nothing answers nothing";
}

TEST_F(GatehandTest, EndingTheDriversGroupEndsTheProgramThatNeverSignals)
{
    FakeHost host(env, CodePage::Utf8);
    const Request request;
    install(request.executablePath, TypeVia::None, CloseVia::Never);
    // The watch on out wakes the loop for every file the program writes there, so the loop checks
    // for pid again after each wake.
    platform::FolderWatch watch;
    std::error_code ec;
    ASSERT_TRUE(watch.add(env.path("out"), ec)) << ec.message();
    auto driver = host.startDriver(request);
    ASSERT_TRUE(driver);
    while (!testing_support::fileExists(env.path("out/pid")))
        ASSERT_TRUE(watch.waitReadable(kPatienceMs)) << "the program never started";
    // With timeout 0 the pidfd is not readable, so the driver is still running while the program
    // sleeps.
    EXPECT_FALSE(readableWithin(driver->pidfd(), 0)) << "the driver has no time limit of its own";

    const pid_t program = std::stoi(out("pid"));
    // pidfd_open gives a descriptor that becomes readable when the program exits, so the test can
    // wait for a process it did not start.
    const platform::UniqueFd programFd(static_cast<int>(::syscall(SYS_pidfd_open, program, 0)));
    ASSERT_GE(programFd.get(), 0);
    driver->end();  // what the host does at its time limit
    const bool gone = readableWithin(programFd.get(), kPatienceMs);
    EXPECT_TRUE(gone) << "the program was in the driver's group";
    // Kills the sleeping program if it outlived the driver, so sleep 1000 does not outlast the
    // test.
    if (!gone)
        ::syscall(SYS_pidfd_send_signal, programFd.get(), SIGKILL, nullptr, 0);
}

TEST_F(GatehandTest, AFailedCopyOrWriteIsReportedOnceAndTheHostGetsNoOutput)
{
    struct Case {
        const char* name;
        bool contentFileThere;
        const char* hostOutputFolder;  // under tmp/host/
        bool programAnswers;
        bool programRuns;
        std::string failedPath;  // named in the report
        const char* reason;
    };
    FakeHost host(env, CodePage::Utf8);
    const std::string base = host.gatehandBase();
    // A missing content file stops the program from running at all. The other two cases run it:
    // one where it writes no output, and one where the host's folder "gone/" is absent so the copy
    // out fails.
    const Case cases[] = {
        {"the host's content file is missing", false, "", true, false, host.contentFile,
         "No such file or directory"},
        {"the program wrote no output", true, "", false, true, base + ".out", "No such file or directory"},
        {"the host's output file cannot be made", true, "gone/", true, true, env.path("tmp/host/gone/1.out"),
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(env.path("out/args").c_str());
        Request request;
        // An empty rawRequest makes startDriver remove the content file.
        if (!c.contentFileThere)
            request.rawRequest.clear();
        host.outputFile = env.path(std::string("tmp/host/") + c.hostOutputFolder + "1.out");
        // The non-answering script records its args and signals through the marker, but writes no
        // output file.
        if (c.programAnswers)
            install(request.executablePath, TypeVia::Mailbox, CloseVia::Marker);
        else
            writeScript(env.path("site") + request.executablePath,
                        "out='" + env.path("out") + "'\nprintf '%s' \"$1\" > \"$out/args\"\n"
                        "IFS=, read info close ini marker <<EOF\n$1\nEOF\n: > \"$marker\"\n");

        // The driver's report is expected in the captured standard error of the test process.
        testing::internal::CaptureStderr();
        host.runDriver(request);
        const std::string said = testing::internal::GetCapturedStderr();

        // One report line: "Gatehand: ", the failed path in double quotes, and the system's error
        // text.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(said.starts_with("Gatehand: ")) << said;
        EXPECT_NE(said.find("\"" + c.failedPath + "\""), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(testing_support::fileExists(env.path("out/args")), c.programRuns);
        EXPECT_EQ(host.close->read(), "CLOSE") << "the host is told all the same";
        EXPECT_FALSE(testing_support::fileExists(host.outputFile)) << "so it answers from what exists: nothing";
    }
}

TEST_F(GatehandTest, WhenNobodyIsLeftWhoCouldSignalTheWaitEndsAtOnce)
{
    // Scripts built from these take the output file name from the information file; marker splits
    // the four argument fields.
    const std::string answer = "answer=$(sed -n 's/^Output File = \\(.*\\)\\r$/\\1/p' \"$ini\")\n";
    const std::string marker = "IFS=, read info close ini marker <<EOF\n$1\nEOF\n";
    struct Case {
        const char* name;
        std::string body;
        int driverStatus;       // Gatehand's own
        std::string hostOutput;  // "" none
        std::string said;        // "" nothing
    };
    // A normal exit with output written counts as the answer. No output, or death by a signal even
    // after writing, gives status 1 and one report line. A background child that signals after 1 s
    // is waited for.
    const Case cases[] = {
        {"an output written and status 0 is the answer", answer + "printf written > \"$answer\"\nexit 0\n", 0,
         "written", ""},
        {"status 1 without output fails", "exit 1\n", 1, "", "exited with status 1 without signalling completion"},
        {"status 0 without output fails", "exit 0\n", 1, "",
         "exited with status 0 without signalling completion or writing its output"},
        {"a program killed by a signal fails even with output", answer + "printf part > \"$answer\"\nkill -9 $$\n", 1,
         "", "was ended by signal 9 (Killed) without signalling completion"},
        {"a child that signals later is waited for",
         answer + "(sleep 1; printf 'from the child' > \"$answer\"; : > \"$marker\") &\nexit 0\n", 0,
         "from the child", ""},
    };
    FakeHost host(env, CodePage::Utf8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Request request;
        writeScript(env.path("site") + request.executablePath, marker + c.body);
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        auto driver = host.startDriver(request);
        ASSERT_TRUE(driver);
        const auto status = driver->wait();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        const std::string said = testing::internal::GetCapturedStderr();

        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.driverStatus);
        // The background-child case takes about 1 s, so 5 s is only exceeded if some time limit
        // had to end the wait.
        EXPECT_LT(elapsed.count(), 5) << "no time limit had to end it";
        if (c.hostOutput.empty()) {
            EXPECT_FALSE(testing_support::fileExists(host.outputFile));
            // startDriver wrote "" into the close mailbox, so an empty read means the driver never
            // signalled.
            EXPECT_EQ(host.close->read(), "") << "the host hears no close, finds its driver gone and answers 500";
        } else {
            EXPECT_EQ(testing_support::readFile(host.outputFile), c.hostOutput);
            EXPECT_EQ(host.close->read(), "CLOSE");
        }
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            // The report starts with the program's full path in double quotes.
            EXPECT_TRUE(said.starts_with("Gatehand: the CGI program \"" + env.path("site") + request.executablePath +
                                         "\" "))
                << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
    }
}

// After one run that succeeded and one that failed, the mailbox folder must hold only the host's
// two mailboxes; the driver's own from both runs are gone.
TEST_F(GatehandTest, ItsOwnMailboxesAreGoneWhenItEnds)
{
    FakeHost host(env, CodePage::Utf8);
    const Request request;
    install(request.executablePath, TypeVia::Mailbox, CloseVia::MailboxWord);
    host.runDriver(request);
    writeScript(env.path("site") + request.executablePath, "exit 1\n");
    auto failing = host.startDriver(request);
    ASSERT_TRUE(failing);
    testing::internal::CaptureStderr();
    failing->wait();
    testing::internal::GetCapturedStderr();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(env.path("mailbox")))
        left.insert(entry.path().filename().string());
    const std::set<std::string> hosts = {std::to_string(host.information->handle()),
                                         std::to_string(host.close->handle())};
    EXPECT_EQ(left, hosts) << "only the host's two";
}
