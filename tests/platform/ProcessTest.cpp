/*
 * Exercises ChildProcess from end to end by starting small shell scripts and reading back what
 * they did. Scripts come from writeScript and writeReporter; start wraps ChildProcess::start and
 * records a failure, and exitCodeOf waits for the program and returns its exit code. The cases
 * cover how a command names and starts its program, why a start fails, which environment is handed
 * on, mailbox handles passed by number, and exit notice through the pidfd. They also cover ending
 * the whole group, standard input, and ending with the starting thread. After several cases
 * noChildLeft confirms that this process has no child left, running or unreaped.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FolderWatch.h"
#include "Mailbox.h"
#include "Process.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

using platform::ChildProcess;
using platform::StartOptions;

namespace {

constexpr int kPatienceMs = 10000;

// ASSERT inside this void helper returns only from the helper, so the calling test goes on after a
// failed chmod.
void writeScript(const std::string& path, const std::string& body)
{
    testing_support::writeFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A program that writes down what it was given: its arguments one per line,
// its working folder and its environment, into the folder out.
void writeReporter(const std::string& path, const std::string& out)
{
    // Each run first truncates out/args (": >") so only its own arguments remain; /proc/$$/environ
    // is the NUL-separated environment the shell was started with, and tr turns it into one entry
    // per line.
    writeScript(path, "out='" + out + "'\n"
                      ": > \"$out/args\"\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out/args\"; done\n"
                      "pwd > \"$out/pwd\"\n"
                      "tr '\\000' '\\n' < /proc/$$/environ > \"$out/env\"\n");
}

// Returns the empty optional on failure after recording the command and error, so callers can
// simply ASSERT on the result.
std::optional<ChildProcess> start(const std::string& command, const std::vector<std::string>& extraArgs,
                                  const StartOptions& options = {})
{
    std::error_code ec;
    auto child = ChildProcess::start(command, extraArgs, options, ec);
    EXPECT_TRUE(child) << command << ": " << ec.message();
    return child;
}

// Gives -1 when wait fails or the program ended by a signal; an exit with code 3 gives 3.
int exitCodeOf(ChildProcess& child)
{
    const auto status = child.wait();
    EXPECT_TRUE(status && WIFEXITED(*status));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// True only when poll reports the entry ready with POLLIN within timeoutMs; for a pidfd that means
// the process has exited.
bool readableWithin(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

// Keeps what stands before the first '='; an entry with no '=' is kept whole, since find gives
// npos and substr then takes everything.
std::set<std::string> namesOf(const std::vector<std::string>& entries)
{
    std::set<std::string> names;
    for (const std::string& entry : entries)
        names.insert(entry.substr(0, entry.find('=')));
    return names;
}

// getline drops each newline; a last line with no newline is still returned, and a trailing
// newline adds no empty line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool noChildLeft()
{
    // True only when waitpid fails with ECHILD, meaning no child at all; a running child makes it
    // return 0 under WNOHANG, and a zombie would be reaped by this very call and its pid returned,
    // both giving false.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(Process, SplitCommandFollowsShellQuoting)
{
    struct Case {
        const char* name;
        const char* command;
        std::vector<std::string> words;
    };
    // An unclosed quote gives an empty vector, as blanks alone do, rather than a partial split;
    // "/no/such dir/prog" is split at its blank, whereas the next test shows an existing path with
    // blanks taken whole.
    const Case cases[] = {
        {"words are split at blanks and tabs", "prog  a\tb ", {"prog", "a", "b"}},
        {"single quotes keep blanks and backslashes", "prog 'a b\\c'", {"prog", "a b\\c"}},
        {"double quotes take escaped quotes and keep other backslashes", "prog \"say \\\"hi\\\" \\n\"",
         {"prog", "say \"hi\" \\n"}},
        {"a backslash keeps a blank outside quotes", "my\\ prog x", {"my prog", "x"}},
        {"quoted parts next to each other make one word", "a'b c'\"d\"", {"ab cd"}},
        {"an empty quoted word is kept", "prog '' x", {"prog", "", "x"}},
        {"nothing is expanded", "prog $HOME * ~", {"prog", "$HOME", "*", "~"}},
        {"a missing path with blanks is split", "/no/such dir/prog", {"/no/such", "dir/prog"}},
        {"an unclosed quote gives no words", "prog 'a b", {}},
        {"blanks alone give no words", " \t ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::splitCommand(c.command), c.words);
    }
}

TEST(Process, StartsTheProgramTheCommandNamesInItsOwnFolder)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("my programs");
    const std::string program = folder + "/report it";
    writeReporter(program, env.path("out"));
    // This second reporter, in bin, is what the bare name nimbra-reporter finds once bin is put
    // first on PATH.
    writeReporter(env.path("bin/nimbra-reporter"), env.path("out"));
    ::mkdir(env.path("out").c_str(), 0700);
    // bin goes ahead of the inherited PATH, so the bare-name case finds the reporter there before
    // any other folder.
    env.set("PATH", env.path("bin") + ":" + std::getenv("PATH"));

    struct Case {
        const char* name;
        std::string command;
        std::optional<std::string> workingFolder;
        std::string args;  // after the program's own words, the exchange argument "1,2"
        std::string pwd;
    };
    // Without a working folder each program runs in its own folder, so "my programs" for the
    // reporter there and bin for nimbra-reporter; the exchange argument 1,2 always comes after the
    // command's own words.
    const Case cases[] = {
        {"a path with blanks names the program as a whole", program, {}, "", folder},
        {"blanks around a whole path are left out", "  " + program + " ", {}, "", folder},
        {"a quoted path takes quoted words", "'" + program + "' \"one two\" three", {}, "one two\nthree\n", folder},
        {"escaped blanks work as in a shell", env.root() + "my\\ programs/report\\ it x", {}, "x\n", folder},
        {"a bare name is found on PATH", "nimbra-reporter -x", {}, "-x\n", env.path("bin")},
        {"a working folder can be given", program, env.path("home"), "", env.path("home")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOptions options;
        options.workingFolder = c.workingFolder;
        // Every run rewrites out/args and out/pwd, so the files read below belong to this case
        // alone.
        auto child = start(c.command, {"1,2"}, options);
        ASSERT_TRUE(child);
        EXPECT_EQ(exitCodeOf(*child), 0);
        EXPECT_EQ(testing_support::readFile(env.path("out/args")), c.args + "1,2\n");
        EXPECT_EQ(testing_support::readFile(env.path("out/pwd")), c.pwd + "\n");
    }
}

TEST(Process, AProgramThatCannotStartIsReportedAndLeavesNoChild)
{
    testing_support::IsolatedEnvironment env;
    // writeScript is used only to make the file executable; writeFile then replaces its text with
    // a shebang naming an interpreter that does not exist.
    writeScript(env.path("bad interpreter"), "");
    testing_support::writeFile(env.path("bad interpreter"), "#!/no/such/shell\n");
    writeScript(env.path("fine"), "exit 0\n");
    struct Case {
        const char* name;
        std::string command;
        std::optional<std::string> workingFolder;
        std::errc error;
    };
    // The expected codes match what execve gives: no_such_file_or_directory for a missing file or
    // interpreter, permission_denied for a folder; an unclosed quote or an empty command gives
    // invalid_argument, since no words come out.
    const Case cases[] = {
        {"a path that does not exist", env.path("nothing/here"), {}, std::errc::no_such_file_or_directory},
        {"a bare name on no PATH folder", "nimbra-no-such-program", {}, std::errc::no_such_file_or_directory},
        {"a folder is no program", env.path("home"), {}, std::errc::permission_denied},
        {"a script whose interpreter is missing", "'" + env.path("bad interpreter") + "'", {},
         std::errc::no_such_file_or_directory},
        {"a working folder that does not exist", env.path("fine"), env.path("gone"),
         std::errc::no_such_file_or_directory},
        {"an unclosed quote", "'" + env.path("fine"), {}, std::errc::invalid_argument},
        {"an empty command", "", {}, std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        StartOptions options;
        options.workingFolder = c.workingFolder;
        EXPECT_FALSE(ChildProcess::start(c.command, {"1,2"}, options, ec));
        EXPECT_EQ(ec, c.error) << ec.message();
        // A failed start must leave no child behind, neither running nor unreaped.
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(Process, TheSmallEnvironmentHoldsOnlyTheAllowedNames)
{
    testing_support::IsolatedEnvironment env;
    env.set("TZ", "Asia/Shanghai");
    env.set("LC_TIME", "C");
    env.set("NIMBRA_CODEPAGE", "GB18030");
    // ASAN_OPTIONS keeps the sanitizer's own value when set, and otherwise gets one, so the name
    // is always there to be checked.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    env.set("ASAN_OPTIONS", sanitizer ? sanitizer : "detect_leaks=1");
    // SECRET_TOKEN and DISPLAY must be dropped, and LCX shows that a name needs the full LC_
    // prefix to pass.
    env.set("SECRET_TOKEN", "do not hand on");
    env.set("LCX", "only LC_ with its underscore counts");
    env.set("DISPLAY", ":0");

    const std::set<std::string> expected = {"PATH", "HOME", "LC_TIME", "TZ", "TMPDIR", "NIMBRA_MAILBOX",
                                            "NIMBRA_CODEPAGE", "ASAN_OPTIONS"};
    std::set<std::string> names = namesOf(platform::smallEnvironment());
    // Names that may or may not be present, such as LANG, are removed before comparing, so whether
    // they are set makes no difference to the result.
    for (const char* optional : {"LANG", "LC_ALL", "LC_CTYPE", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        names.erase(optional);
    EXPECT_EQ(names, expected);

    writeReporter(env.path("report"), env.path("out"));
    ::mkdir(env.path("out").c_str(), 0700);
    // The started program must see exactly the small environment plus NIMBRA_RUN, as read back
    // from its own environ.
    auto child = start(env.path("report"), {});
    ASSERT_TRUE(child);
    EXPECT_EQ(exitCodeOf(*child), 0);
    std::set<std::string> withRun = namesOf(platform::smallEnvironment());
    withRun.insert("NIMBRA_RUN");  // the run it belongs to, for the orphans it may leave
    EXPECT_EQ(namesOf(linesOf(testing_support::readFile(env.path("out/env")))), withRun);

    StartOptions whole;
    // With smallEnvironment off, the whole caller environment, secrets included, is handed on;
    // extraEnvironment entries replace entries of the same name.
    whole.smallEnvironment = false;
    whole.extraEnvironment = {"TZ=UTC", "EXTRA=1"};
    child = start(env.path("report"), {}, whole);
    ASSERT_TRUE(child);
    EXPECT_EQ(exitCodeOf(*child), 0);
    const std::vector<std::string> handed = linesOf(testing_support::readFile(env.path("out/env")));
    const std::set<std::string> entries(handed.begin(), handed.end());
    EXPECT_TRUE(entries.contains("SECRET_TOKEN=do not hand on"));
    EXPECT_TRUE(entries.contains("TZ=UTC"));
    EXPECT_FALSE(entries.contains("TZ=Asia/Shanghai")) << "an extra entry replaces, never doubles";
    EXPECT_TRUE(entries.contains("EXTRA=1"));
}

TEST(Process, AStartedProgramUsesTheCallersMailboxesByNumber)
{
    testing_support::IsolatedEnvironment env;
    env.set("NIMBRA_MAILBOX", "");  // the folder then comes from the runtime folder, which the program lacks
    std::error_code ec;
    // One mailbox holds the request text and the other starts empty; their handles are what the
    // program receives in its first argument.
    auto information = platform::Mailbox::create("Request Method = GET\r\n", ec);
    auto closeBox = platform::Mailbox::create("", ec);
    ASSERT_TRUE(information && closeBox) << ec.message();
    // Plain file reads and writes, as a program in any language would do it.
    writeScript(env.path("joint"),
                "IFS=, read info close rest <<EOF\n$1\nEOF\n"
                "cat \"$NIMBRA_MAILBOX$info\" > \"$NIMBRA_MAILBOX.reply\"\n"
                "printf 'Output Type = text/plain' >> \"$NIMBRA_MAILBOX.reply\"\n"
                "mv \"$NIMBRA_MAILBOX.reply\" \"$NIMBRA_MAILBOX$info\"\n"
                "printf CLOSE > \"$NIMBRA_MAILBOX.close\" && mv \"$NIMBRA_MAILBOX.close\" \"$NIMBRA_MAILBOX$close\"\n");
    // The exchange argument is "<info handle>,<close handle>,<path>,<path>"; the script splits it
    // with IFS=, and opens $NIMBRA_MAILBOX with the handle appended, for example handle 5 giving
    // "${NIMBRA_MAILBOX}5". Each reply is written to a side file and renamed over the box, so the
    // box is replaced whole.
    const std::string exchange = std::to_string(information->handle()) + "," + std::to_string(closeBox->handle()) +
                                 ",/x/1.ini,/x/1.close";
    auto child = start(env.path("joint"), {exchange});
    ASSERT_TRUE(child);
    EXPECT_EQ(exitCodeOf(*child), 0);
    // The reply is the original request followed by the appended line, with no newline between or
    // after them, since printf added none.
    EXPECT_EQ(information->read(), "Request Method = GET\r\nOutput Type = text/plain");
    EXPECT_EQ(closeBox->read(), "CLOSE");
}

TEST(Process, ThePidfdBecomesReadableWhenTheProgramExits)
{
    testing_support::IsolatedEnvironment env;
    writeScript(env.path("quick"), "exit 3\n");
    writeScript(env.path("slow"), "exec sleep 1000\n");

    auto quick = start(env.path("quick"), {});
    ASSERT_TRUE(quick);
    ASSERT_TRUE(readableWithin(quick->pidfd(), kPatienceMs));
    // tryReap succeeds once the pidfd is readable; exitCodeOf still gives 3 afterwards, so the
    // status is kept from that reap.
    EXPECT_TRUE(quick->tryReap());
    EXPECT_FALSE(quick->running());
    EXPECT_EQ(exitCodeOf(*quick), 3);

    auto slow = start(env.path("slow"), {});
    ASSERT_TRUE(slow);
    // 200 ms without readability and a failing tryReap show that the sleeper is still running.
    EXPECT_FALSE(readableWithin(slow->pidfd(), 200));
    EXPECT_FALSE(slow->tryReap());
    slow->end();
    // Right after end() the pidfd is readable without waiting, and wait reports death by SIGKILL.
    EXPECT_TRUE(readableWithin(slow->pidfd(), 0));
    const auto status = slow->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(noChildLeft());
}

TEST(Process, EndingAProgramEndsWhatItStarted)
{
    testing_support::IsolatedEnvironment env;
    const std::string out = env.path("out");
    ::mkdir(out.c_str(), 0700);
    // The grandchild's number is published by a rename, so it is read whole.
    const std::string startGrandchild = "sleep 1000 &\n"
                                        "echo $! > '" + out + "/grandchild.new'\n"
                                        "mv '" + out + "/grandchild.new' '" + out + "/grandchild'\n";
    writeScript(env.path("stays"), startGrandchild + "wait\n");
    writeScript(env.path("leaves"), startGrandchild + "exit 0\n");

    struct Case {
        const char* name;
        const char* program;
        std::function<void(std::optional<ChildProcess>&)> finish;
    };
    // Two ways of ending a program that still runs and two ways of collecting one that exited and
    // left its sleep behind; in all four the backgrounded sleep, the grandchild, must end too.
    const Case cases[] = {
        {"end() ends the group", "stays", [](auto& child) { child->end(); }},
        {"destroying the object ends the group", "stays", [](auto& child) { child.reset(); }},
        {"waiting for a program that left a child behind ends that child", "leaves",
         [](auto& child) { EXPECT_EQ(exitCodeOf(*child), 0); }},
        {"reaping a program that left a child behind ends that child", "leaves",
         [](auto& child) {
             ASSERT_TRUE(readableWithin(child->pidfd(), kPatienceMs));
             EXPECT_TRUE(child->tryReap());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((out + "/grandchild").c_str());
        // The watch is added before the program starts so the rename cannot be missed; the old
        // grandchild file was removed just above, so no stale pid is read.
        platform::FolderWatch watch;
        std::error_code ec;
        ASSERT_TRUE(watch.add(out, ec)) << ec.message();
        auto child = start(env.path(c.program), {});
        ASSERT_TRUE(child);
        while (!testing_support::fileExists(out + "/grandchild"))
            ASSERT_TRUE(watch.waitReadable(kPatienceMs)) << "the grandchild never started";
        const pid_t grandchild = std::stoi(testing_support::readFile(out + "/grandchild"));
        // The grandchild is watched and, if need be, killed through a pidfd, so a reused number is
        // never hit.
        const platform::UniqueFd grandchildFd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
        ASSERT_GE(grandchildFd.get(), 0);

        c.finish(child);
        // Unlike the checks on the program itself, the grandchild gets the full patience to go
        // away.
        const bool gone = readableWithin(grandchildFd.get(), kPatienceMs);
        EXPECT_TRUE(gone);
        if (!gone)
            ::syscall(SYS_pidfd_send_signal, grandchildFd.get(), SIGKILL, nullptr, 0);  // don't leave it to others
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(Process, NullInputKeepsTheCallersInputFromTheProgram)
{
    testing_support::IsolatedEnvironment env;
    writeScript(env.path("reader"), "cat > '" + env.path("input") + "'\n");
    struct Case {
        const char* name;
        bool nullInput;
        std::string read;
    };
    const Case cases[] = {
        {"by default the program reads the caller's input", false, "typed at the terminal\n"},
        {"with nullInput it reads an empty input at once", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        platform::UniqueFd readEnd(pipeFds[0]);
        platform::UniqueFd writeEnd(pipeFds[1]);
        // 22 is the length of the text; closing the write end afterwards lets cat see end of file
        // after the line.
        ASSERT_EQ(::write(writeEnd.get(), "typed at the terminal\n", 22), 22);
        writeEnd.reset();
        // The test's own stdin is replaced by the pipe only while start runs, since the program
        // takes descriptor 0 from its starter, and it is restored right after from savedInput.
        const platform::UniqueFd savedInput(::dup(STDIN_FILENO));
        ::dup2(readEnd.get(), STDIN_FILENO);
        // Descriptor 0 now refers to the pipe, so this copy is no longer needed.
        readEnd.reset();
        StartOptions options;
        // With nullInput, cat reads end of file at once and writes an empty file instead of the
        // piped line.
        options.nullInput = c.nullInput;
        auto child = start(env.path("reader"), {}, options);
        ::dup2(savedInput.get(), STDIN_FILENO);
        ASSERT_TRUE(child);
        EXPECT_EQ(exitCodeOf(*child), 0);
        EXPECT_EQ(testing_support::readFile(env.path("input")), c.read);
    }
}

TEST(Process, ExitedLeavingNothingTellsWhetherTheGroupCanStillAct)
{
    testing_support::IsolatedEnvironment env;
    const std::string out = env.path("out");
    ::mkdir(out.c_str(), 0700);
    writeScript(env.path("alone"), "exit 0\n");
    writeScript(env.path("leaves"), "sleep 1000 &\n"
                                    "echo $! > '" + out + "/grandchild.new'\n"
                                    "mv '" + out + "/grandchild.new' '" + out + "/grandchild'\n");
    writeScript(env.path("runs"), "exec sleep 1000\n");

    auto runs = start(env.path("runs"), {});
    ASSERT_TRUE(runs);
    // A program that is still running counts as able to act, so exitedLeavingNothing is false
    // while running() is true.
    EXPECT_FALSE(runs->exitedLeavingNothing()) << "a running program can still act";
    EXPECT_TRUE(runs->running());
    runs->end();

    auto alone = start(env.path("alone"), {});
    ASSERT_TRUE(alone);
    ASSERT_TRUE(readableWithin(alone->pidfd(), kPatienceMs));
    // Once it has exited with nothing left in its group, no child remains behind, not even an
    // unreaped one.
    EXPECT_TRUE(alone->exitedLeavingNothing());
    EXPECT_FALSE(alone->running());
    EXPECT_TRUE(noChildLeft());

    auto leaves = start(env.path("leaves"), {});
    ASSERT_TRUE(leaves);
    ASSERT_TRUE(readableWithin(leaves->pidfd(), kPatienceMs));
    EXPECT_FALSE(leaves->exitedLeavingNothing()) << "the program's own child is still in its group";
    EXPECT_FALSE(leaves->running()) << "the program itself is reaped";
    // The pid file is read only after the script has exited, so its rename has already happened.
    const pid_t grandchild = std::stoi(testing_support::readFile(out + "/grandchild"));
    const platform::UniqueFd grandchildFd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
    ASSERT_GE(grandchildFd.get(), 0);
    EXPECT_FALSE(readableWithin(grandchildFd.get(), 0)) << "finding the group alive leaves it alone";
    leaves->end();
    const bool gone = readableWithin(grandchildFd.get(), kPatienceMs);
    EXPECT_TRUE(gone) << "end() still ends what the program left in its group";
    if (!gone)
        ::syscall(SYS_pidfd_send_signal, grandchildFd.get(), SIGKILL, nullptr, 0);
}

TEST(Process, AProgramEndsWithTheThreadThatStartedIt)
{
    struct Case {
        const char* name;
        bool endWithParent;
    };
    const Case cases[] = {{"by default", true}, {"unless asked to outlive it", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOptions options;
        options.endWithParent = c.endWithParent;
        std::optional<ChildProcess> child;
        // The program is started on a short-lived thread that is joined at once, so its starter is
        // gone before the checks below.
        std::thread([&] { child = start("sleep 1000", {}, options); }).join();
        ASSERT_TRUE(child);
        if (c.endWithParent) {
            // By default the program is killed once that thread has ended, and wait then shows
            // SIGKILL.
            ASSERT_TRUE(readableWithin(child->pidfd(), kPatienceMs)) << "the program outlived its starter";
            const auto status = child->wait();
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        } else {
            // With endWithParent false it is still running after 500 ms, so it is ended here.
            EXPECT_FALSE(readableWithin(child->pidfd(), 500)) << "ended with its starter all the same";
            child->end();
        }
    }
}
