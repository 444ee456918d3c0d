#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileAnswer.h"
#include "OpenFileCache.h"
#include "TestEnvironment.h"

using Reqwell::OpenFileCache;
using testing_support::writeFile;

namespace {

using HeldFd = std::weak_ptr<const platform::UniqueFd>;

// Larger than what is read into memory: answered from its descriptor.
std::string largeContent(char fill, std::size_t extra = 100)
{
    return std::string(Reqwell::kInMemoryBodyBytes + extra, fill);
}

// A site's file asked for with GET, at the request time now.
Reqwell::Answer answerSiteFile(const std::string& path, std::time_t now)
{
    static const Reqwell::Conditions noConditions;
    Reqwell::Answer answer;
    std::string failure;
    EXPECT_TRUE(Reqwell::answerFile(path, {"GET", {}, "application/octet-stream", now, false, &noConditions}, answer,
                                    failure))
        << failure;
    return answer;
}

std::string bodyOf(const Reqwell::Answer& answer)
{
    if (answer.body.inMemory())
        return answer.body.bytes;
    std::string bytes(answer.body.length, '\0');
    const ssize_t got = ::pread(answer.body.fd(), bytes.data(), bytes.size(), static_cast<off_t>(answer.body.offset));
    EXPECT_EQ(got, static_cast<ssize_t>(bytes.size()));
    return bytes;
}

std::string currentTag(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return Reqwell::entityTag(info);
}

// In a child process: 0 when wanted is answered although every descriptor
// the process may have is in use, one of them by kept.
int answerWithNoDescriptorLeft(const std::string& kept, const std::string& wanted, std::time_t now)
{
    answerSiteFile(kept, now);
    // Every descriptor below the lowest free one is in use: with the limit
    // there, only the kept one can be given up.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    const rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    const Reqwell::Answer answer = answerSiteFile(wanted, now);
    return answer.status == Reqwell::Status::Ok && bodyOf(answer) == largeContent('w') ? 0 : 1;
}

class OpenFileCacheTest : public testing::Test {
protected:
    // The thread's cache outlives a test: each starts from an empty one.
    void SetUp() override { OpenFileCache::forThisThread().clear(); }
    void TearDown() override { OpenFileCache::forThisThread().clear(); }

    testing_support::IsolatedEnvironment env;
    const std::time_t now = std::time(nullptr);
};

}  // namespace

TEST_F(OpenFileCacheTest, AKeptDescriptorAnswersOnlyForTheFileItWasOpenedAs)
{
    const std::string path = env.path("film.bin");
    struct Case {
        const char* name;
        std::function<void()> change;  // empty: the file stays as it is
        std::string content;           // what the second answer must send; empty: 404
        // Whether the first descriptor is still kept; a rewrite within the
        // clock's tick may leave the file's times as they were, and its
        // descriptor reads the new bytes either way.
        std::optional<bool> firstKept;
    };
    const Case cases[] = {
        {"an unchanged file", {}, largeContent('a'), true},
        {"a file rewritten in place", [&] { writeFile(path, largeContent('b')); }, largeContent('b'), std::nullopt},
        {"a file that grew", [&] { writeFile(path, largeContent('a', 900)); }, largeContent('a', 900), false},
        {"a file replaced under its name",
         [&] {
             writeFile(path + ".new", largeContent('c'));
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         largeContent('c'), false},
        {"a deleted file", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, largeContent('a'));
        HeldFd first;
        {
            const Reqwell::Answer answer = answerSiteFile(path, now);
            ASSERT_FALSE(answer.body.inMemory());
            first = answer.body.file;
        }
        if (c.change)
            c.change();
        const Reqwell::Answer again = answerSiteFile(path, now);
        if (c.content.empty()) {
            EXPECT_EQ(again.status, Reqwell::Status::NotFound);
            EXPECT_FALSE(again.hasBody);
        } else {
            EXPECT_EQ(again.status, Reqwell::Status::Ok);
            EXPECT_EQ(bodyOf(again), c.content);
            EXPECT_NE(again.head.find("ETag: " + currentTag(path) + "\r\n"), std::string::npos) << again.head;
        }
        // The first descriptor serves again only for the same file; one that
        // no longer names it is closed.
        if (c.firstKept) {
            EXPECT_EQ(!first.expired(), *c.firstKept);
        }
        if (!c.change) {
            EXPECT_EQ(again.body.file, first.lock());
        }
        ::unlink(path.c_str());
    }
}

TEST_F(OpenFileCacheTest, DescriptorsThatNoRequestUsesAreClosed)
{
    const std::string path = env.path("film.bin");
    writeFile(path, largeContent('a'));
    OpenFileCache& cache = OpenFileCache::forThisThread();
    struct Case {
        const char* name;
        std::function<void()> sweep;
        bool closed;
    };
    const Case cases[] = {
        {"the sweep within the idle time", [&] { cache.closeIdle(now + OpenFileCache::kIdleSeconds - 1); }, false},
        {"the sweep after the idle time", [&] { cache.closeIdle(now + OpenFileCache::kIdleSeconds); }, true},
        {"a clock set back", [&] { cache.closeIdle(now - 3600); }, true},
        {"another file answered after the idle time",
         [&] {
             writeFile(env.path("other.bin"), largeContent('o'));
             answerSiteFile(env.path("other.bin"), now + OpenFileCache::kIdleSeconds);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache.clear();
        HeldFd kept = answerSiteFile(path, now).body.file;
        ASSERT_FALSE(kept.expired());
        c.sweep();
        EXPECT_EQ(kept.expired(), c.closed);
    }

    // A body still being sent keeps its descriptor after the cache let it go.
    cache.clear();
    Reqwell::Answer sending = answerSiteFile(path, now);
    cache.closeIdle(now + OpenFileCache::kIdleSeconds);
    EXPECT_EQ(bodyOf(sending), largeContent('a'));
    HeldFd held = sending.body.file;
    sending = {};
    EXPECT_TRUE(held.expired());
}

TEST_F(OpenFileCacheTest, AThreadKeepsAFewFilesAndLetsTheLeastRecentlyUsedGo)
{
    std::vector<HeldFd> kept;
    for (int i = 0; i < 9; ++i)
        writeFile(env.path("f" + std::to_string(i)), largeContent('a' + i));
    for (int i = 0; i < 8; ++i)
        kept.push_back(answerSiteFile(env.path("f" + std::to_string(i)), now).body.file);
    answerSiteFile(env.path("f0"), now + 1);
    kept.push_back(answerSiteFile(env.path("f8"), now + 1).body.file);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(kept[i].expired(), i == 1) << "f" << i;
}

TEST_F(OpenFileCacheTest, KeptDescriptorsGiveWayWhenTheProcessHasNoneLeft)
{
    const std::string kept = env.path("kept.bin");
    const std::string wanted = env.path("wanted.bin");
    writeFile(kept, largeContent('k'));
    writeFile(wanted, largeContent('w'));
    EXPECT_EXIT(std::_Exit(answerWithNoDescriptorLeft(kept, wanted, now)), testing::ExitedWithCode(0), "");
}
