/*
 * Checks FolderWatch, which reports changed entries of added folders as pairs of folder and name
 * through drain. Each test adds a folder, makes a change or none, and then learns that events are
 * pending, either by calling waitReadable with a timeout in milliseconds or through an asio wait
 * on a duplicate of fd(). drain hands every pending pair to its callback and returns their count,
 * so a second drain returning 0 shows that events are consumed once. Overflowing the kernel's
 * inotify queue must show up as a single report with an empty name, which stands for a change to
 * the whole folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>

#include "FolderWatch.h"
#include "Mailbox.h"
#include "TestEnvironment.h"
#include "UniqueFd.h"

using platform::FolderWatch;

namespace {

// Upper bound in milliseconds for waits that expect an event; only a failing test waits this long.
constexpr int kPatienceMs = 10000;

// Names reported for folder, in the order they came.
std::multiset<std::string> drainNames(FolderWatch& watch, const std::string& folder)
{
    std::multiset<std::string> names;
    // Every reported pair must name the watched folder; the multiset keeps duplicates so a name
    // reported more than once can be counted.
    watch.drain([&](std::string_view where, std::string_view name) {
        EXPECT_EQ(where, folder);
        names.emplace(name);
    });
    return names;
}

// ASSERT inside a helper returns only from the helper, so callers go on even when adding the
// folder failed.
void watchFolder(FolderWatch& watch, const std::string& folder)
{
    std::error_code ec;
    ASSERT_TRUE(watch.valid());
    ASSERT_TRUE(watch.add(folder, ec)) << ec.message();
}

}  // namespace

TEST(FolderWatch, ChangesInTheFolderWakeAWaiter)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("watched");
    // Declared outside the cases so the file created in the third case stays open after its lambda
    // returns; that case shows creation alone is reported, without a close.
    platform::UniqueFd heldOpen;
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* reported;
    };
    // Each case makes one kind of change and names the entry the watch must report for it.
    const Case cases[] = {
        {"a file written and closed", [&] { testing_support::writeFile(folder + "/written", "x"); }, "written"},
        {"a file renamed into the folder",
         [&] {
             testing_support::writeFile(env.path("outside"), "x");
             std::rename(env.path("outside").c_str(), (folder + "/arrived").c_str());
         },
         "arrived"},
        {"a file created and still open",
         [&] { heldOpen.reset(::open((folder + "/opened").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); },
         "opened"},
        {"a folder made inside", [&] { ::mkdir((folder + "/inner").c_str(), 0700); }, "inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly made empty folder and a new watch, so earlier cases
        // leave no events behind.
        std::filesystem::remove_all(folder);
        ::mkdir(folder.c_str(), 0700);
        FolderWatch watch;
        watchFolder(watch, folder);
        // The wait runs on another thread while this thread makes the change.
        auto waiter = std::async(std::launch::async, [&] { return watch.waitReadable(kPatienceMs); });
        c.change();
        ASSERT_TRUE(waiter.get());
        EXPECT_TRUE(drainNames(watch, folder).contains(c.reported));
        EXPECT_EQ(watch.drain([](auto, auto) {}), 0) << "everything was read the first time";
    }
}

TEST(FolderWatch, NoChangeMeansNoWakeUp)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("watched");
    ::mkdir(folder.c_str(), 0700);
    testing_support::writeFile(folder + "/present", "old");
    FolderWatch watch;
    watchFolder(watch, folder);

    // Reading, looking at, or changing files elsewhere is no change here.
    EXPECT_EQ(testing_support::readFile(folder + "/present"), "old");
    EXPECT_TRUE(testing_support::fileExists(folder + "/present"));
    testing_support::writeFile(env.path("elsewhere"), "x");
    // 200 ms pass with no event, and waitReadable returns false on the timeout.
    EXPECT_FALSE(watch.waitReadable(200));
    EXPECT_EQ(watch.drain([](auto, auto) {}), 0);
}

TEST(FolderWatch, AMailboxReplacedByHandleReportsItsNumber)
{
    testing_support::IsolatedEnvironment env;
    std::error_code ec;
    // An empty initial text is enough, since only the box's number matters here.
    auto box = platform::Mailbox::create("", ec);
    ASSERT_TRUE(box) << ec.message();
    FolderWatch watch;
    watchFolder(watch, platform::mailboxFolderPath());

    // Writing by handle replaces the box file, and the watch on the mailbox folder reports it
    // under the handle written in decimal.
    ASSERT_TRUE(platform::writeMailbox(box->handle(), "CLOSE"));
    ASSERT_TRUE(watch.waitReadable(kPatienceMs));
    EXPECT_TRUE(drainNames(watch, platform::mailboxFolderPath()).contains(std::to_string(box->handle())));
}

TEST(FolderWatch, AnEventLoopWakesOnAWrite)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("watched");
    ::mkdir(folder.c_str(), 0700);
    FolderWatch watch;
    watchFolder(watch, folder);

    asio::io_context loop;
    // asio is given a duplicate because stream_descriptor closes the descriptor it holds when it
    // is destroyed, while the watch keeps its own.
    asio::posix::stream_descriptor descriptor(loop, ::dup(watch.fd()));
    std::multiset<std::string> names;
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [&](const std::error_code& ec) {
        ASSERT_FALSE(ec) << ec.message();
        names = drainNames(watch, folder);
    });
    // The write is posted into the loop, so it runs only after async_wait is registered and
    // run_for has started.
    asio::post(loop, [&] { testing_support::writeFile(folder + "/from-the-loop", "x"); });
    loop.run_for(std::chrono::milliseconds(kPatienceMs));
    EXPECT_TRUE(names.contains("from-the-loop"));
}

TEST(FolderWatch, LostEventsAreReportedAsAWholeFolderChange)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("flooded");
    ::mkdir(folder.c_str(), 0700);
    FolderWatch watch;
    watchFolder(watch, folder);
    // Reads the kernel's limit on queued inotify events; one event more than that overflows the
    // queue.
    const int queueLimit = std::stoi(testing_support::readFile("/proc/sys/fs/inotify/max_queued_events"));
    if (queueLimit > 100000)
        GTEST_SKIP() << "the kernel's event queue is too long to fill here";

    // Creates queueLimit + 1 files, each closed at once, so at least that many events are queued.
    for (int i = 0; i <= queueLimit; ++i)
        const platform::UniqueFd created(
            ::open((folder + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(watch.waitReadable(kPatienceMs));
    // The overflow is reported exactly once, as an empty name.
    EXPECT_EQ(drainNames(watch, folder).count(""), 1u);
}
