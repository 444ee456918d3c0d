#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileText.h"
#include "TestEnvironment.h"

TEST(FileText, WritesPrivatelyInPlaceAndReadsBack)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("text.ini");
    ASSERT_TRUE(platform::writeFileText(path, std::string(100000, 'a')));
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // A shorter text leaves nothing of the longer one, in the same file.
    ASSERT_TRUE(platform::writeFileText(path, "[CGI]\r\n"));
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(platform::readFileText(path), "[CGI]\r\n");

    ASSERT_TRUE(platform::writeFileText(path, ""));
    EXPECT_EQ(platform::readFileText(path), "");
}

TEST(FileText, NeitherFollowsALinkNorReadsWhatIsNotThere)
{
    testing_support::IsolatedEnvironment env;
    const std::string target = env.path("elsewhere");
    const std::string link = env.path("link.out");
    ASSERT_TRUE(platform::writeFileText(target, "kept"));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    EXPECT_FALSE(platform::writeFileText(link, "planted"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(platform::readFileText(target), "kept");
    EXPECT_FALSE(platform::readFileText(link, O_NOFOLLOW));
    EXPECT_FALSE(platform::readFileText(env.path("missing")));
    EXPECT_FALSE(platform::writeFileText(env.path("no/such/folder/file"), "x"));
}
