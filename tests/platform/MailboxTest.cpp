/*
 * Checks Mailbox, an owned file named by a small number in a per-user folder, and the free
 * functions that reach a box by handle from any process. create takes the lowest unused number,
 * writes the initial text and returns an owner that deletes the file when destroyed, and moving
 * hands that ownership on. Writes replace the whole text, so a reader sees either the old text or
 * the new one, and reading or writing by handle fails when no box exists. The folder comes from
 * NIMBRA_MAILBOX, then XDG_RUNTIME_DIR, then /tmp; it is made with mode 0700 and refused when
 * another user owns it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <vector>
#include <optional>
#include <set>
#include <thread>

#include "Mailbox.h"
#include "TestEnvironment.h"

using platform::Mailbox;

namespace {

// Throws instead of using ASSERT, which cannot be used in a function that returns a value.
Mailbox makeBox(std::string_view text)
{
    std::error_code ec;
    auto box = Mailbox::create(text, ec);
    if (!box)
        throw std::runtime_error("cannot create a mailbox: " + ec.message());
    return std::move(*box);
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Keeps the setuid, setgid and sticky bits too, so any of them would fail a 0700 check.
unsigned modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(Mailbox, TakesTheLowestFreeNumberSoNumbersRecur)
{
    testing_support::IsolatedEnvironment env;
    std::optional<Mailbox> first = makeBox("one");
    std::optional<Mailbox> second = makeBox("two");
    std::optional<Mailbox> third = makeBox("three");
    EXPECT_EQ(first->handle(), 1);
    EXPECT_EQ(second->handle(), 2);
    EXPECT_EQ(third->handle(), 3);
    EXPECT_EQ(testing_support::readFile(env.path("mailbox/2")), "two");

    second.reset();
    EXPECT_FALSE(testing_support::fileExists(env.path("mailbox/2")));
    // Box 2 was freed, so it is taken again; this temporary dies at the end of its statement and
    // frees 2 once more.
    EXPECT_EQ(makeBox("again").handle(), 2);
    EXPECT_EQ(makeBox("next").handle(), 2);  // the one before went with its statement
    const Mailbox fourth = makeBox("four");
    EXPECT_EQ(fourth.handle(), 2);
    // Numbers 1, 2 and 3 are now held, so the next box gets 4.
    EXPECT_EQ(makeBox("five").handle(), 4);
}

TEST(Mailbox, OnlyAHandlesOwnSpellingHoldsItsNumber)
{
    testing_support::IsolatedEnvironment env;
    std::error_code ec;
    const std::string folder = platform::mailboxFolder(ec);
    ASSERT_FALSE(folder.empty()) << ec.message();
    // Only the plain decimal spelling 2 holds a number; 01, 3x and .replace-abc do not, so 1, 3
    // and 4 stay free.
    for (const char* name : {"01", "3x", ".replace-abc", "2"})
        testing_support::writeFile(folder + name, "someone else's");
    std::vector<Mailbox> boxes;
    std::vector<int> handles;
    for (int i = 0; i < 3; ++i) {
        boxes.push_back(makeBox(""));
        handles.push_back(boxes.back().handle());
    }
    // Boxes get 1, skip the foreign 2, then take 3 and 4.
    EXPECT_EQ(handles, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(testing_support::readFile(folder + "2"), "someone else's");
}

TEST(Mailbox, OwnerReplacesItsTextAndLeavesNoTemporaryFiles)
{
    testing_support::IsolatedEnvironment env;
    Mailbox box = makeBox("Output Type = \r\n");
    EXPECT_EQ(box.path(), env.path("mailbox/1"));
    EXPECT_EQ(box.read(), "Output Type = \r\n");
    ASSERT_TRUE(box.write("CLOSE"));
    EXPECT_EQ(box.read(), "CLOSE");
    ASSERT_TRUE(box.write(""));
    EXPECT_EQ(box.read(), "");
    // Only the box file remains, so the writes left no temporary files.
    EXPECT_EQ(namesIn(env.path("mailbox")), std::set<std::string>{"1"});
}

TEST(Mailbox, MovingHandsTheBoxOverWithoutDeletingIt)
{
    testing_support::IsolatedEnvironment env;
    Mailbox moved = makeBox("kept");
    Mailbox owner = std::move(moved);
    EXPECT_EQ(owner.read(), "kept");
    Mailbox other = makeBox("other");
    // Assigning over other deletes its box 2 and takes box 1; the moved-from owners delete
    // nothing.
    other = std::move(owner);  // releases box 2, takes box 1
    EXPECT_EQ(other.handle(), 1);
    EXPECT_EQ(namesIn(env.path("mailbox")), std::set<std::string>{"1"});
}

TEST(Mailbox, AReaderNeverSeesAPartOfAText)
{
    testing_support::IsolatedEnvironment env;
    // Long enough that a replacement written in place would be caught half done.
    const std::string large(1 << 20, 'a');
    const std::string other = std::string(300000, 'b') + "\r\n";
    Mailbox box = makeBox(large);

    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // Keeps reading until the writer finishes and at least one read has happened; a failed
        // read also counts as torn.
        while (writing || reads == 0) {
            const auto text = platform::readMailbox(box.handle());
            if (!text || (*text != large && *text != other))
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(platform::writeMailbox(box.handle(), i % 2 ? large : other));
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(Mailbox, AnotherProcessReadsAndRepliesByHandle)
{
    testing_support::IsolatedEnvironment env;
    Mailbox information = makeBox("[System]\r\nOutput Type = \r\n");
    Mailbox closeBox = makeBox("");
    // The forked child holds copies of the owners, so it works only by handle and leaves with
    // _exit, which runs no destructors that would delete the boxes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto text = platform::readMailbox(information.handle());
        const bool replied = text && platform::writeMailbox(information.handle(), *text + "image/gif") &&
                             platform::writeMailbox(closeBox.handle(), "CLOSE");
        ::_exit(replied ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(information.read(), "[System]\r\nOutput Type = \r\nimage/gif");
    EXPECT_EQ(closeBox.read(), "CLOSE");
}

TEST(Mailbox, AHandleWithoutABoxIsNeitherReadNorCreated)
{
    testing_support::IsolatedEnvironment env;
    int released = 0;
    {
        const Mailbox box = makeBox("gone soon");
        released = box.handle();
    }
    // With the owner gone, reading and writing by its number fail, as do the numbers 0 and -1.
    EXPECT_FALSE(platform::readMailbox(released));
    EXPECT_FALSE(platform::writeMailbox(released, "CLOSE"));
    EXPECT_FALSE(platform::writeMailbox(0, "CLOSE"));
    EXPECT_FALSE(platform::readMailbox(-1));
    // The failed write must not recreate the file, so the number is still free below.
    EXPECT_TRUE(namesIn(env.path("mailbox")).empty()) << "a late writer must not take the number";
    EXPECT_EQ(makeBox("").handle(), released);
}

TEST(Mailbox, FolderFollowsTheEnvironment)
{
    testing_support::IsolatedEnvironment env;
    const std::string uid = std::to_string(::getuid());
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char* name;
        std::string mailbox;  // NIMBRA_MAILBOX; empty counts as unset
        std::string runtime;  // XDG_RUNTIME_DIR
        std::string expected;
        bool made;  // whether the test may let the folder be made
    };
    // Only cases whose folders lie in the test environment let the folder be made; the others
    // would reach outside it, so only their computed paths are checked.
    const Case cases[] = {
        {"NIMBRA_MAILBOX names it, a slash is added", env.path("boxes"), env.path("runtime"),
         env.path("boxes/"), true},
        {"a relative NIMBRA_MAILBOX is made absolute", "boxes", "", cwd + "/boxes/", false},
        {"otherwise it lies in the runtime folder", "", env.path("runtime"),
         env.path("runtime/nimbra/mailbox/"), true},
        {"a relative runtime folder does not count", "", "runtime", "/tmp/nimbra-" + uid + "/mailbox/", false},
        {"without either it lies in /tmp", "", "", "/tmp/nimbra-" + uid + "/mailbox/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.set("NIMBRA_MAILBOX", c.mailbox);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(platform::mailboxFolderPath(), c.expected);
        // A box path is the folder followed by the handle in decimal.
        EXPECT_EQ(platform::mailboxPath(12), c.expected + "12");
        if (!c.made)
            continue;
        std::error_code ec;
        EXPECT_EQ(platform::mailboxFolder(ec), c.expected);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(modeOf(c.expected), 0700u);
        const Mailbox box = makeBox("here");
        EXPECT_EQ(testing_support::readFile(c.expected + "1"), "here");
    }
    // The runtime/nimbra folder made on the way is also 0700.
    EXPECT_EQ(modeOf(env.path("runtime/nimbra")), 0700u);
}

TEST(Mailbox, SomeoneElsesFolderIsRefused)
{
    testing_support::IsolatedEnvironment env;
    struct Case {
        const char* name;
        std::string foreign;  // handed to another user
        std::string mailbox;  // NIMBRA_MAILBOX; empty counts as unset
        std::string boxes;    // where box 1 lies
    };
    const Case cases[] = {
        {"the folder NIMBRA_MAILBOX names", env.path("foreign"), env.path("foreign"), env.path("foreign/")},
        {"the program's folder above the mailbox folder", env.path("runtime/nimbra"), "",
         env.path("runtime/nimbra/mailbox/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::create_directories(c.boxes));
        testing_support::writeFile(c.boxes + "1", "planted");
        // Changing a file's owner needs root, so without it the test skips.
        if (::chown(c.foreign.c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "handing a folder to another user needs root";
        env.set("NIMBRA_MAILBOX", c.mailbox);

        std::error_code ec;
        // When the folder or the one above it belongs to another user, the path is empty with
        // permission_denied, create and access by handle fail, and the planted box 1 is kept.
        EXPECT_EQ(platform::mailboxFolder(ec), "");
        EXPECT_EQ(ec, std::errc::permission_denied);
        EXPECT_FALSE(Mailbox::create("text", ec));
        EXPECT_TRUE(ec);
        EXPECT_FALSE(platform::readMailbox(1));
        EXPECT_FALSE(platform::writeMailbox(1, "CLOSE"));
        EXPECT_EQ(testing_support::readFile(c.boxes + "1"), "planted");
    }
}
