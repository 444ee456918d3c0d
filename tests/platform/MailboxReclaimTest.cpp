/*
 * Checks reclaimAbandonedMailboxes, which deletes mailbox files whose owner has ended or that no
 * process created, and returns how many it removed. OwnerProcess forks a child that creates a box,
 * sends its handle back through a pipe and sleeps until killed. Killing it ends the owner
 * abruptly, without the box's destructor running, as a time limit would.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Mailbox.h"
#include "TestEnvironment.h"

using platform::Mailbox;

namespace {

// A process that makes a mailbox, tells its number and waits to be killed,
// as a driver ended by its host's time limit does.
struct OwnerProcess {
    // Set to -1 once the child is reaped, so the destructor does not kill it twice.
    pid_t pid = -1;
    // Stays 0 if the child reported no box; the tests reject that.
    int handle = 0;

    OwnerProcess()
    {
        int report[2];
        if (::pipe(report) != 0)
            return;
        // The child never leaves this branch; it sits in pause until SIGKILL.
        pid = ::fork();
        if (pid == 0) {
            std::error_code ec;
            auto box = Mailbox::create("owned", ec);
            const int number = box ? box->handle() : 0;
            (void)!::write(report[1], &number, sizeof number);
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        // A short read leaves handle at 0.
        if (::read(report[0], &handle, sizeof handle) != sizeof handle)
            handle = 0;
        ::close(report[0]);
    }

    // Reaps the child after SIGKILL, so its process is fully gone before reclaiming checks owners.
    void kill()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    ~OwnerProcess()
    {
        if (pid > 0)
            kill();
    }
};

}  // namespace

TEST(MailboxReclaim, OnlyBoxesWhoseOwnerHasEndedOrWhoHaveNoneAreReclaimed)
{
    testing_support::IsolatedEnvironment env;
    OwnerProcess killed;
    OwnerProcess living;
    ASSERT_GT(killed.handle, 0);
    ASSERT_GT(living.handle, 0);
    const Mailbox mine = [] {
        std::error_code ec;
        auto box = Mailbox::create("mine", ec);
        if (!box)
            throw std::runtime_error(ec.message());
        return std::move(*box);
    }();
    std::error_code ec;
    const std::string folder = platform::mailboxFolder(ec);
    // A file with a box-style number that create did not make counts as having no owner.
    testing_support::writeFile(folder + "77", "a box that nobody made with create");
    // A name that is not a number must be left alone.
    testing_support::writeFile(folder + ".replace-abcdef", "not a box");

    killed.kill();
    EXPECT_TRUE(testing_support::fileExists(platform::mailboxPath(killed.handle))) << "a killed owner leaves its box";

    // Two are removed: the killed owner's box and 77.
    EXPECT_EQ(platform::reclaimAbandonedMailboxes(), 2);
    EXPECT_FALSE(testing_support::fileExists(platform::mailboxPath(killed.handle)));
    EXPECT_FALSE(testing_support::fileExists(folder + "77"));
    EXPECT_EQ(testing_support::readFile(platform::mailboxPath(living.handle)), "owned") << "a living owner keeps it";
    EXPECT_EQ(mine.read(), "mine") << "so does this process";
    EXPECT_TRUE(testing_support::fileExists(folder + ".replace-abcdef")) << "only boxes are looked at";
    // A second pass finds nothing left to reclaim.
    EXPECT_EQ(platform::reclaimAbandonedMailboxes(), 0);
}

TEST(MailboxReclaim, ANumberIsFreeAgainOnceItsOwnerHasEnded)
{
    testing_support::IsolatedEnvironment env;
    std::optional<OwnerProcess> owner(std::in_place);
    // Handle 1, since the environment starts with no boxes.
    ASSERT_EQ(owner->handle, 1);
    owner->kill();
    ASSERT_EQ(platform::reclaimAbandonedMailboxes(), 1);
    std::error_code ec;
    const auto box = Mailbox::create("", ec);
    ASSERT_TRUE(box) << ec.message();
    // Once reclaimed, the lowest number, 1, is free again.
    EXPECT_EQ(box->handle(), 1) << "numbers recur as before";
}
