/*
 * Checks the process-group helpers used with ChildProcess: listing the members of a group that
 * still live, describing a wait status, and starting a program on chosen standard descriptors.
 * livingGroupMembers returns one pidfd per member. The tests therefore read each member's pid back
 * from /proc/self/fdinfo and poll the pidfd to learn when that member ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "FileText.h"
#include "FolderWatch.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

using platform::ChildProcess;

namespace {

constexpr int kPatienceMs = 10000;

// Any event counts here, not only POLLIN: true when poll reports the one entry ready within
// timeoutMs.
bool readableWithin(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
}

// The process a pidfd refers to, from its fdinfo.
pid_t pidOf(int pidfd)
{
    // The kernel's fdinfo for a pidfd has a "Pid:" line; stoi skips the whitespace after it, and
    // -1 is returned when the line is absent.
    const std::string info = testing_support::readFile("/proc/self/fdinfo/" + std::to_string(pidfd));
    const std::size_t at = info.find("Pid:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 4));
}

}  // namespace

TEST(ProcessGroup, FindsTheMembersAProgramLeftBehindUntilTheyEndToo)
{
    testing_support::IsolatedEnvironment env;
    const std::string script = env.path("leaves-one");
    // The script backgrounds a sleep, writes its pid to left and exits, so the sleep stays behind
    // in the program's group.
    testing_support::writeFile(script, "#!/bin/sh\nsleep 1000 &\necho $! > '" + env.path("left") + "'\nexit 0\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    std::error_code ec;
    auto program = ChildProcess::start(script, {}, {}, ec);
    ASSERT_TRUE(program) << ec.message();
    // Waits for the script itself to exit; it wrote left before exiting, so the file is complete
    // when read below.
    ASSERT_TRUE(readableWithin(program->pidfd(), kPatienceMs));
    EXPECT_FALSE(program->exitedLeavingNothing());
    const pid_t left = std::stoi(testing_support::readFile(env.path("left")));

    // The reaped script is no longer listed, so only the sleep remains, and its pidfd is not yet
    // readable.
    std::vector<platform::UniqueFd> members = platform::livingGroupMembers(program->group());
    ASSERT_EQ(members.size(), 1u) << "the program itself is reaped; its child is left";
    EXPECT_EQ(pidOf(members[0].get()), left);
    EXPECT_FALSE(readableWithin(members[0].get(), 0));

    ::kill(left, SIGKILL);
    // The sleep is not this process's child, so it is not reaped here; the fresh listing must
    // leave it out anyway.
    EXPECT_TRUE(readableWithin(members[0].get(), kPatienceMs)) << "the pidfd says when the member ends";
    EXPECT_TRUE(platform::livingGroupMembers(program->group()).empty()) << "an ended member, reaped or not, counts no more";
}

TEST(ProcessGroup, TheCallerIsNeverItsOwnGroupsMember)
{
    // Listing this process's own group must never include the caller.
    for (const platform::UniqueFd& member : platform::livingGroupMembers(::getpgrp()))
        EXPECT_NE(pidOf(member.get()), ::getpid());
}

TEST(ProcessGroup, DescribesHowAProgramEnded)
{
    struct Case {
        const char* name;
        int status;
        std::string text;
    };
    // Status values are raw wait statuses: 3 << 8 (768) decodes as exit code 3, and a bare signal
    // number means the program died from that signal, named by number and description.
    const Case cases[] = {
        {"a success", 0, "exited with status 0"},
        {"a failure", 3 << 8, "exited with status 3"},
        {"killed", SIGKILL, "was ended by signal 9 (Killed)"},
        {"a crash", SIGSEGV, "was ended by signal 11 (Segmentation fault)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::exitDescription(c.status), c.text);
    }
}

TEST(ProcessGroup, AProgramTakesTheStandardDescriptorsItIsGiven)
{
    int input[2];
    int output[2];
    // O_CLOEXEC keeps the test's pipe ends from being inherited as extra descriptors across exec.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    platform::UniqueFd inputRead(input[0]), inputWrite(input[1]), outputRead(output[0]), outputWrite(output[1]);
    platform::StartOptions options;
    options.standardInput = inputRead.get();
    options.standardOutput = outputWrite.get();
    options.standardError = outputWrite.get();
    std::error_code ec;
    // stdout and stderr share one pipe, so the upper-cased line and then "done" arrive on it in
    // that order.
    auto program = ChildProcess::start("/bin/sh -c 'tr a-z A-Z; echo done >&2'", {}, options, ec);
    ASSERT_TRUE(program) << ec.message();
    // The test's copies of the program's ends are closed; while outputWrite stayed open, the read
    // loop below would never see end of file.
    inputRead.reset();
    outputWrite.reset();
    ASSERT_TRUE(platform::writeAllBytes(inputWrite.get(), "shout\n"));
    inputWrite.reset();  // the end of its input
    std::string got;
    char buffer[256];
    // Reads until read returns 0, once every writer has closed, or -1.
    for (ssize_t n; (n = ::read(outputRead.get(), buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "SHOUT\ndone\n");
    const auto status = program->wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // exitStatus later returns the same status that wait gave.
    EXPECT_EQ(program->exitStatus(), status);
}
