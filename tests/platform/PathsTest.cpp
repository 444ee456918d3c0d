/*
 * Checks the folder and path helpers; each test runs in its own IsolatedEnvironment, taking paths
 * from env.path and setting variables through env.set. The cases cover creating the folders above
 * a file, finding the application folder and picking a private temporary folder. They also cover
 * refusing a folder that is a link and tightening one whose mode is too loose. The last test
 * checks two string-only splits of a path into its folder, one keeping the trailing slash and one
 * dropping it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Paths.h"
#include "TestEnvironment.h"

namespace {

// Keeps the permission, setuid, setgid and sticky bits (07777) and drops the file-type bits, so
// results compare with plain modes like 0700; a failed stat is reported and yields 0 from the
// zeroed struct.
unsigned modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(Paths, MakePathCreatesEveryFolderButNotTheFile)
{
    testing_support::IsolatedEnvironment env;
    // MakePath treats the last component as a file name: Diary and Diary/deeper are created,
    // Diary.log is not.
    ASSERT_TRUE(platform::MakePath(env.path("Diary/deeper/Diary.log")));
    EXPECT_TRUE(testing_support::fileExists(env.path("Diary/deeper/")));
    EXPECT_FALSE(testing_support::fileExists(env.path("Diary/deeper/Diary.log")));
    // New folders are made 0700, checked here on the topmost one.
    EXPECT_EQ(modeOf(env.path("Diary")), 0700u);
    EXPECT_TRUE(platform::MakePath(env.path("Diary/deeper/again.log")));  // existing folders are fine
}

TEST(Paths, MakePathFailsWhenAFileIsInTheWay)
{
    testing_support::IsolatedEnvironment env;
    testing_support::writeFile(env.path("blocker"), "x");
    // A regular file where a folder is needed makes MakePath return false instead of replacing the
    // file.
    EXPECT_FALSE(platform::MakePath(env.path("blocker/sub/file")));
}

TEST(Paths, AppPathFollowsNimbraHomeWithATrailingSlash)
{
    testing_support::IsolatedEnvironment env;
    // A set NIMBRA_HOME is returned with a slash appended; an empty value counts as unset, and
    // appPath falls back to executableFolder, which itself ends in a slash.
    env.set("NIMBRA_HOME", "/opt/nimbra");
    EXPECT_EQ(platform::appPath(), "/opt/nimbra/");
    env.set("NIMBRA_HOME", "");
    EXPECT_EQ(platform::appPath(), platform::executableFolder());
    EXPECT_EQ(platform::executableFolder().back(), '/');
}

TEST(Paths, PrivateTempFolderUsesAPrivateTmpdirAsItIs)
{
    testing_support::IsolatedEnvironment env;  // its TMPDIR is 0700 and ours
    std::error_code ec;
    // A TMPDIR that is already private is used itself, with a trailing slash added, and ec stays
    // clear.
    EXPECT_EQ(platform::privateTempFolder(ec), env.path("tmp/"));
    EXPECT_FALSE(ec);
}

TEST(Paths, PrivateTempFolderMakesAnOwnFolderInsideASharedTmpdir)
{
    testing_support::IsolatedEnvironment env;
    const std::string shared = env.path("shared");
    // mkdir's mode is cut by the umask, so chmod sets 01777 afterwards, making a world-writable
    // sticky folder.
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    env.set("TMPDIR", shared);
    std::error_code ec;
    const std::string folder = platform::privateTempFolder(ec);
    // In a shared TMPDIR the folder is nimbra-<uid>/ inside it, made 0700; for example, uid 1000
    // gives shared + "/nimbra-1000/".
    EXPECT_EQ(folder, shared + "/nimbra-" + std::to_string(::getuid()) + "/");
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(Paths, PrivateFolderRefusesALinkInItsPlace)
{
    testing_support::IsolatedEnvironment env;
    // link is a symlink to a real folder, yet ensurePrivateFolder refuses it, returning false with
    // permission_denied.
    ASSERT_EQ(::symlink(env.path("home").c_str(), env.path("link").c_str()), 0);
    std::error_code ec;
    EXPECT_FALSE(platform::ensurePrivateFolder(env.path("link"), ec));
    EXPECT_EQ(ec, std::errc::permission_denied);
}

TEST(Paths, PrivateFolderTightensTheModeOfAnOwnFolder)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("loose");
    // An existing folder of this user with mode 0755 is accepted and lowered to 0700.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::error_code ec;
    EXPECT_TRUE(platform::ensurePrivateFolder(folder, ec)) << ec.message();
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(Paths, AFilesFolderAsAPrefixAndAsAPathOfItsOwn)
{
    struct Case {
        const char* name;
        const char* path;
        const char* folderPart;
        const char* parentFolder;
    };
    // folderPart keeps the trailing slash and gives "" for a bare name; parentFolder drops the
    // slash except at the root and gives "." for a bare name; a path ending in a slash counts as
    // the folder itself.
    const Case cases[] = {
        {"a file deep in the tree", "/srv/web/a.log", "/srv/web/", "/srv/web"},
        {"a file at the root", "/a.log", "/", "/"},
        {"a relative path", "Diary/Diary.log", "Diary/", "Diary"},
        {"a bare name", "Diary.log", "", "."},
        {"a folder named with its slash", "/srv/web/", "/srv/web/", "/srv/web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::folderPart(c.path), c.folderPart);
        EXPECT_EQ(platform::parentFolder(c.path), c.parentFolder);
    }
}
