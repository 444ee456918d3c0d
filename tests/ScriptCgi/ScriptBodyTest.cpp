/*
 * Checks that ScriptBody keeps a small body in memory and moves a large one into a spool file with
 * no name in its folder. It also checks that a spool it cannot make is a failure whose message
 * names the folder.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "FileText.h"
#include "ScriptBody.h"
#include "TestEnvironment.h"

namespace {

// Counts the names other than . and .. in a folder; a folder that cannot be opened counts 0.
int entriesIn(const std::string& folder)
{
    int count = 0;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
        count += std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..";
    if (dir)
        ::closedir(dir);
    return count;
}

}  // namespace

TEST(ScriptBody, ASmallBodyStaysInMemoryALargeOneGoesToASpoolWithoutAName)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("tmp/");
    ScriptCgi::ScriptBody body(folder);
    std::string failure;
    // Three pieces come to at most three quarters of kInMemoryBytes plus 9 bytes, so the body is
    // expected to stay in memory.
    const std::string piece(ScriptCgi::kInMemoryBytes / 4 + 3, 'x');
    std::string all;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(body.append(piece, failure)) << failure;
        all += piece;
    }
    EXPECT_FALSE(body.spooled());
    EXPECT_EQ(body.bytes(), all);

    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string more(5000, c);
        ASSERT_TRUE(body.append(more, failure)) << failure;
        all += more;
    }
    ASSERT_TRUE(body.spooled());
    EXPECT_EQ(body.size(), all.size());
    EXPECT_TRUE(body.bytes().empty()) << "memory is given up once spooled";
    // The spool has no name to open, so it is read back through its descriptor, from offset 0 up
    // to its full size.
    std::string spooled(all.size(), '\0');
    EXPECT_EQ(platform::readAllAt(body.spool().get(), spooled.data(), spooled.size(), 0),
              static_cast<ssize_t>(all.size()));
    EXPECT_EQ(spooled, all);
    EXPECT_EQ(entriesIn(folder), 0) << "nothing of the spool is on disk by name";
}

TEST(ScriptBody, ASpoolThatCannotBeMadeIsAFailureNamingItsFolder)
{
    testing_support::IsolatedEnvironment env;
    ScriptCgi::ScriptBody body(env.path("no such folder/"));
    std::string failure;
    EXPECT_FALSE(body.append(std::string(ScriptCgi::kInMemoryBytes + 1, 'x'), failure));
    EXPECT_NE(failure.find(env.path("no such folder/")), std::string::npos) << failure;
    EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
}
