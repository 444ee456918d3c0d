/*
 * Checks SmallFileCache, a per-path store of a small file's bytes and head values that hands an
 * entry back only while the file on disk still matches the stat it was offered with. offer takes
 * the path, that stat, the entry and a current time, and refuses a file changed too recently or
 * bytes that are not the whole file. find checks the file again, or uses a FreshStat taken for the
 * same request when its path matches. Any mismatch drops the entry for good.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "SmallFileCache.h"
#include "TestEnvironment.h"

using Reqwell::SmallFileCache;
using testing_support::writeFile;

namespace {

struct stat statOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Entry with only its bytes and an optional date filled in; the other three fields take empty
// values.
SmallFileCache::File keptFile(std::string bytes, std::string lastModified = "")
{
    return {std::move(bytes), std::move(lastModified), 0, "", std::nullopt};
}

// A time well after every file of the test settled.
std::time_t later()
{
    return std::time(nullptr) + 60;
}

}  // namespace

TEST(SmallFileCache, KeepsASettledFileOnlyWhileItIsTheSame)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("page.htm");
    struct Case {
        const char* name;
        std::function<void()> change;  // empty: the file stays as it is
    };
    // Each change alters something stat reports: the size, the inode through rename, the
    // modification time, existence or the file type; only the first case leaves the entry
    // findable.
    const Case cases[] = {
        {"an unchanged file is found", {}},
        {"a file that grew is read again", [&] { writeFile(path, "0123456789 and more"); }},
        {"a file replaced under its name is read again",
         [&] {
             writeFile(path + ".new", "9876543210");
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"a file whose time was set is read again",
         [&] {
             const timespec times[2] = {{1057060800, 0}, {1057060800, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"a deleted file is gone", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"a folder in its place is no file", [&] {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::rmdir(path.c_str());
        // The rmdir above removes the folder the last case leaves, so each round starts from the
        // same ten-byte file.
        writeFile(path, "0123456789");
        SmallFileCache cache;
        cache.offer(path, statOf(path), keptFile("0123456789", "Tue, 01 Jul 2003 12:00:00 GMT"), later());
        if (c.change)
            c.change();
        const SmallFileCache::File* kept = cache.find(path);
        EXPECT_EQ(kept != nullptr, !c.change);
        if (kept) {
            EXPECT_EQ(kept->bytes, "0123456789");
            EXPECT_EQ(kept->lastModified, "Tue, 01 Jul 2003 12:00:00 GMT");
        }
        // A dropped entry stays dropped.
        EXPECT_EQ(cache.find(path) != nullptr, !c.change);
    }
}

TEST(SmallFileCache, AFileChangedMomentsAgoIsNotKept)
{
    // Its times could stay the same through one more rewrite within the
    // kernel's clock tick, so nothing could tell the change.
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("fresh.htm");
    writeFile(path, "fresh");
    SmallFileCache cache;
    // Offered with the present second as its time, the file counts as changed moments ago and is
    // refused.
    cache.offer(path, statOf(path), keptFile("fresh"), std::time(nullptr));
    EXPECT_EQ(cache.find(path), nullptr);
    // Bytes that are not the whole file are not kept either.
    cache.offer(path, statOf(path), keptFile("fre"), later());
    EXPECT_EQ(cache.find(path), nullptr);
}

TEST(SmallFileCache, AStatTakenForTheSameRequestStandsInForItsOwnOnlyForItsPath)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("page.htm");
    writeFile(path, "0123456789");
    const struct stat settled = statOf(path);
    SmallFileCache cache;
    cache.offer(path, settled, keptFile("0123456789"), later());
    // Gone since: a stat of this path says what the cache goes by, one of
    // another path does not.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A FreshStat pairs a path with a stat already taken; find trusts it in place of its own stat
    // only when its path is the one asked for, so the deleted file is still found.
    const Reqwell::FreshStat same{path, settled};
    const SmallFileCache::File* kept = cache.find(path, &same);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->bytes, "0123456789");
    const Reqwell::FreshStat other{env.path("other.htm"), settled};
    EXPECT_EQ(cache.find(path, &other), nullptr);

    writeFile(path, "0123456789");
    cache.offer(path, statOf(path), keptFile("0123456789"), later());
    struct stat grown = statOf(path);
    grown.st_size += 1;
    // A FreshStat reporting one extra byte no longer matches the kept stat, so find drops the
    // entry.
    const Reqwell::FreshStat changed{path, grown};
    EXPECT_EQ(cache.find(path, &changed), nullptr);
    EXPECT_EQ(cache.find(path), nullptr) << "a changed file's entry is dropped";
}
