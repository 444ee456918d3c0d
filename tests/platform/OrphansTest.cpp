/*
 * Checks that, after the test process calls platform::adoptOrphans, ending one ChildProcess run
 * also ends and reaps a child that left that run's session and group, while another run's escaped
 * child keeps running. startEscaper writes a driver script from escaperScript and starts it. It
 * then waits on a FolderWatch of the out folder until the escaped child publishes its pid, and
 * opens a pidfd on that child. Each escaped child is judged through its pidfd: readable means it
 * has exited, and absence from /proc means it was also reaped. killLeftover kills anything still
 * alive, so a failing case leaves no sleeper behind.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "FolderWatch.h"
#include "Orphans.h"
#include "Process.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

using platform::ChildProcess;

namespace {

// Upper bound in milliseconds for waits that expect something to happen; checks that expect
// nothing has happened use a zero timeout instead.
constexpr int kPatienceMs = 10000;

// True only if poll reports the one entry ready and that entry has POLLIN, so a timeout (0), an
// error (-1) or a POLLHUP or POLLERR without POLLIN all count as not readable; a pidfd turns
// readable once its process exits.
bool readableWithin(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

// A zombie keeps its /proc entry until it is reaped, so false here means the process has exited
// and been reaped, not merely exited.
bool inProcessTable(pid_t pid)
{
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

// A driver whose child leaves the driver's session and group and shrugs off
// SIGTERM, as a careless daemon does; the child's number is published by a
// rename, so it is read whole. With exits, the driver ends at once.
std::string escaperScript(const std::string& pidFile, bool exits)
{
    // The pid file path is spliced inside single quotes and reaches the inner sh as $1; trap ""
    // TERM makes that child ignore SIGTERM, and exec sleep keeps the pid it has just written.
    return "#!/bin/sh\n"
           "setsid sh -c 'trap \"\" TERM; echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; exec sleep 1000' sh '" +
           pidFile + "' &\n" + (exits ? "exit 0\n" : "exec sleep 1000\n");
}

// What startEscaper hands back; escapedPid stays -1 and escaped stays invalid when the escaped
// child never reports, and driver is empty when the script fails to start.
struct Escape {
    std::optional<ChildProcess> driver;
    platform::UniqueFd escaped;  // pidfd of the escaped child
    pid_t escapedPid = -1;
};

// Both escapers of a case share one out folder but use their own name, so their pid files never
// collide.
Escape startEscaper(const testing_support::IsolatedEnvironment& env, const std::string& name, bool exits)
{
    Escape run;
    // mkdir is left unchecked because the second and later calls simply fail with EEXIST on the
    // shared folder.
    const std::string out = env.path("out");
    ::mkdir(out.c_str(), 0700);
    const std::string script = env.path(name);
    const std::string pidFile = out + "/" + name;
    testing_support::writeFile(script, escaperScript(pidFile, exits));
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    // The watch is added before the driver starts, so the rename into out cannot happen unseen;
    // each wakeup rechecks fileExists because other events, such as creating the .new file, also
    // wake it.
    platform::FolderWatch watch;
    std::error_code ec;
    EXPECT_TRUE(watch.add(out, ec)) << ec.message();
    run.driver = ChildProcess::start(script, {}, {}, ec);
    EXPECT_TRUE(run.driver) << ec.message();
    while (!testing_support::fileExists(pidFile)) {
        if (!watch.waitReadable(kPatienceMs)) {
            // On timeout the partly filled Escape is returned, and the callers' ASSERTs on
            // escaped.valid() then stop the test.
            ADD_FAILURE() << "the escaped child never started";
            return run;
        }
    }
    // The file is read only after the rename, so it holds the whole number; stoi stops at the
    // newline echo wrote.
    run.escapedPid = std::stoi(testing_support::readFile(pidFile));
    // A failed pidfd_open returns -1 and leaves escaped invalid, which the next check reports;
    // polling and signalling through the pidfd reach this very process even if its number is later
    // reused.
    run.escaped.reset(static_cast<int>(::syscall(SYS_pidfd_open, run.escapedPid, 0)));
    EXPECT_TRUE(run.escaped.valid());
    return run;
}

void killLeftover(const Escape& run)
{
    // The signal goes through the pidfd rather than kill(pid), so a number reused after the child
    // was reaped is never hit; a child that is already gone just makes the call fail.
    if (run.escaped.valid())
        ::syscall(SYS_pidfd_send_signal, run.escaped.get(), SIGKILL, nullptr, 0);
}

}  // namespace

TEST(Orphans, EndingARunEndsAndReapsWhatEscapedItsGroupButNotAnotherRunsOrphans)
{
    std::error_code ec;
    // adoptOrphans must succeed before any escaper starts; the second test shows that without it,
    // ending the driver does not reach the escaped child.
    ASSERT_TRUE(platform::adoptOrphans(ec)) << ec.message();
    testing_support::IsolatedEnvironment env;
    struct Case {
        const char* name;
        bool driverExits;
    };
    // In the first case the driver shell is still alive when end() runs; in the second it has
    // already exited, so the escaped child is all that remains of the run.
    const Case cases[] = {
        {"the driver still runs when its request ends", false},
        {"the driver has exited before its request ends", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Escape first = startEscaper(env, "first", c.driverExits);
        // The second run is the bystander whose escaped child must survive the end of the first
        // run.
        Escape second = startEscaper(env, "second", c.driverExits);
        ASSERT_TRUE(first.driver && second.driver && first.escaped.valid() && second.escaped.valid());
        if (c.driverExits) {
            // Waiting on the driver's pidfd makes sure the driver has really exited before end()
            // is called.
            ASSERT_TRUE(readableWithin(first.driver->pidfd(), kPatienceMs));
        }

        first.driver->end();
        // Zero timeouts: end() is expected to have ended and reaped the escaped child before it
        // returns.
        EXPECT_TRUE(readableWithin(first.escaped.get(), 0)) << "the escaped child outlived its run";
        EXPECT_FALSE(inProcessTable(first.escapedPid)) << "the ended orphan was left unreaped";
        EXPECT_FALSE(readableWithin(second.escaped.get(), 0)) << "another run's orphan was ended with it";

        second.driver->end();
        EXPECT_TRUE(readableWithin(second.escaped.get(), 0));
        EXPECT_FALSE(inProcessTable(second.escapedPid));
        // Kills whatever a failed expectation left alive; the pid files are removed below so the
        // next case waits for fresh numbers.
        killLeftover(first);
        killLeftover(second);
        ::unlink(env.path("out/first").c_str());
        ::unlink(env.path("out/second").c_str());
    }
}

TEST(Orphans, WithoutAdoptingTheEscapedChildIsNotThisProcesssToEnd)
{
    testing_support::IsolatedEnvironment env;
    Escape run = startEscaper(env, "alone", false);
    ASSERT_TRUE(run.driver && run.escaped.valid());
    run.driver->end();
    // The escaped child is still alive right after end(), so killLeftover has to remove it.
    EXPECT_FALSE(readableWithin(run.escaped.get(), 0));
    killLeftover(run);
}
