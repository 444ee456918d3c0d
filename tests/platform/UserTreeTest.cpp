/*
 * Tests platform::populateUserTree, which builds a user's own copy of an installed tree. Data
 * files come over as plain files and the files addProgram marks executable come over as symlinks
 * back into the tree. Folders are made with mode 0700 and the marker file stays behind. The
 * fixture lays out a small tree inside an IsolatedEnvironment. The tests cover a first run, a
 * second run after both sides changed, a partial failure, a user folder that is a link, the marker
 * check behind isInstalledTree, and how userDataFolder chooses between XDG_DATA_HOME and HOME.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DiagnosticsRecorder.h"
#include "Paths.h"
#include "TestEnvironment.h"
#include "UserTree.h"

namespace fs = std::filesystem;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // lstat reports the entry itself, and the mask drops the file-type bits, so a folder's 040700
    // compares as 0700.
    return info.st_mode & 07777;
}

std::string linkTarget(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow the link, so a copied plain file, a missing path or an error
    // all yield an empty string rather than a target.
    return fs::is_symlink(fs::symlink_status(path, ec)) ? fs::read_symlink(path, ec).string() : std::string();
}

bool isPlainFile(const std::string& path)
{
    std::error_code ec;
    // A symlink to a regular file is not counted, because only the link itself is examined.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A small installed tree: the marker, a program at the top and one deeper,
// data files in folders of their own.
class UserTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(tree + std::string(platform::kInstalledMarker), "installed\n");
        addProgram("nimbra");
        addProgram("DurevivozAVE/CGI/Gatehand.exe");
        writeFile(tree + "WEBServer/system/index.htm", "<html>default</html>");
        writeFile(tree + "WEBServer/system/nimbrahelp/head.nmh", "head");
        writeFile(tree + "Pestwatch/Pestwatch.ini", "[Signatures]\n");
    }

    void addProgram(const std::string& relative)
    {
        writeFile(tree + relative, "#!/bin/sh\n");
        // Owner rwx plus group r-x gives the file execute bits, which is what separates these
        // files from the data files in the checks below.
        fs::permissions(tree + relative, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    testing_support::IsolatedEnvironment env;
    // Both roots end in '/', so every path in these tests is built by plain concatenation.
    const std::string tree = env.path("usr/lib/nimbra/");
    const std::string user = env.path("data/nimbra/");
};

}  // namespace

TEST_F(UserTreeTest, FirstStartCopiesDataLinksProgramsAndKeepsEverythingPrivate)
{
    ASSERT_TRUE(platform::populateUserTree(tree, user));
    // The new user folder and every folder made below it must be private to the owner.
    EXPECT_EQ(modeOf(user), 0700u);
    EXPECT_EQ(modeOf(user + "WEBServer/system/nimbrahelp"), 0700u);
    for (const char* data : {"WEBServer/system/index.htm", "WEBServer/system/nimbrahelp/head.nmh",
                             "Pestwatch/Pestwatch.ini"}) {
        SCOPED_TRACE(data);
        EXPECT_TRUE(isPlainFile(user + data));
        EXPECT_EQ(readFile(user + data), readFile(tree + data));
    }
    for (const char* program : {"nimbra", "DurevivozAVE/CGI/Gatehand.exe"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(linkTarget(user + program), tree + program);
    }
    // The marker is what makes a tree count as installed, so it must not appear in the user's
    // copy.
    EXPECT_FALSE(fileExists(user + std::string(platform::kInstalledMarker)));
    // Nothing half-made is left beside the copies.
    for (const auto& entry : fs::recursive_directory_iterator(user))
        EXPECT_EQ(entry.path().filename().string().find(".nimbra-"), std::string::npos) << entry.path();
}

TEST_F(UserTreeTest, ALaterStartKeepsTheUsersFilesAndBringsInWhatTheTreeGained)
{
    // The first run lays down the baseline that the edits below then change on both sides.
    ASSERT_TRUE(platform::populateUserTree(tree, user));
    // The user edits the start page and puts a program of their own where the
    // tree will have one; an install elsewhere left a link of its own.
    writeFile(user + "WEBServer/system/index.htm", "<html>mine</html>");
    // A plain file of the user's own sits where the upgraded tree will gain a program, and the
    // checks below expect it to be kept untouched.
    writeFile(user + "DurevivozAVE/Extrol", "my own");
    fs::remove(user + "nimbra");
    // This link points outside the tree, and the second run is expected to point it at the tree's
    // program again.
    fs::create_symlink("/opt/old/nimbra", user + "nimbra");
    // The upgraded tree changed the start page and gained a help page and
    // two programs.
    writeFile(tree + "WEBServer/system/index.htm", "<html>upgraded default</html>");
    writeFile(tree + "WEBServer/system/nimbrahelp/new.htm", "new page");
    addProgram("DurevivozAVE/Extrol");
    addProgram("DurevivozAVE/CGI/Scriptgate");

    ASSERT_TRUE(platform::populateUserTree(tree, user));
    // The user's edited file wins over the tree's changed one, while files new to the tree are
    // still copied in.
    EXPECT_EQ(readFile(user + "WEBServer/system/index.htm"), "<html>mine</html>");
    EXPECT_EQ(readFile(user + "WEBServer/system/nimbrahelp/new.htm"), "new page");
    EXPECT_EQ(linkTarget(user + "DurevivozAVE/CGI/Scriptgate"), tree + "DurevivozAVE/CGI/Scriptgate");
    EXPECT_EQ(linkTarget(user + "nimbra"), tree + "nimbra");
    EXPECT_TRUE(isPlainFile(user + "DurevivozAVE/Extrol"));
    EXPECT_EQ(readFile(user + "DurevivozAVE/Extrol"), "my own");
}

TEST_F(UserTreeTest, WhatCannotBeMadeIsReportedAndTheRestIsStillMade)
{
    // A plain file where the tree needs a folder blocks only the data below that folder.
    writeFile(user + "Pestwatch", "a file where a folder belongs");
    testing_support::DiagnosticsRecorder recorder;
    // The run reports failure overall but goes on with everything else, as the checks after it
    // show.
    EXPECT_FALSE(platform::populateUserTree(tree, user));
    const auto texts = recorder.texts();
    // Exactly one diagnostic is expected, and it names the blocked path.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(user + "Pestwatch"), std::string::npos) << texts[0];
    EXPECT_TRUE(isPlainFile(user + "WEBServer/system/index.htm"));
    EXPECT_EQ(linkTarget(user + "DurevivozAVE/CGI/Gatehand.exe"), tree + "DurevivozAVE/CGI/Gatehand.exe");
}

TEST_F(UserTreeTest, AUserFolderThatIsALinkIsRefused)
{
    fs::create_directories(env.path("elsewhere"));
    fs::create_directories(env.path("data"));
    // The user folder itself is a directory symlink, so writing through it would land in
    // "elsewhere".
    fs::create_directory_symlink(env.path("elsewhere"), env.path("data/nimbra"));
    testing_support::DiagnosticsRecorder recorder;
    EXPECT_FALSE(platform::populateUserTree(tree, user));
    EXPECT_EQ(recorder.texts().size(), 1u);
    // Nothing is written through the refused link.
    EXPECT_TRUE(fs::is_empty(env.path("elsewhere")));
}

TEST_F(UserTreeTest, OnlyATreeWithTheMarkerFileIsInstalled)
{
    EXPECT_TRUE(platform::isInstalledTree(tree));
    EXPECT_FALSE(platform::isInstalledTree(tree + "WEBServer/"));
    // A folder with the marker's name does not count; the marker has to be a file.
    fs::create_directories(tree + "WEBServer/" + std::string(platform::kInstalledMarker));
    EXPECT_FALSE(platform::isInstalledTree(tree + "WEBServer/"));
    // The test program runs from a build folder: its AppPath stays its own
    // folder, and the start has nothing to populate.
    EXPECT_EQ(platform::installedTree(), "");
    env.set("XDG_DATA_HOME", env.path("data"));
    EXPECT_EQ(platform::appPath(), platform::executableFolder());
    EXPECT_TRUE(platform::prepareUserTree(user));
    // With no installed tree, prepareUserTree succeeds without creating the user folder.
    EXPECT_FALSE(fileExists(user));
}

TEST(UserDataFolder, FollowsTheBaseDirectoryRules)
{
    struct Case {
        const char* name;
        const char* dataHome;  // nullptr: unset
        const char* expected;  // below the test folder
    };
    const Case cases[] = {
        {"an absolute XDG_DATA_HOME holds it", "/ABS/share", "share/nimbra/"},
        {"a trailing slash is not doubled", "/ABS/share/", "share/nimbra/"},
        {"a relative XDG_DATA_HOME is ignored", "share", "home/.local/share/nimbra/"},
        {"an empty one is ignored", "", "home/.local/share/nimbra/"},
        {"without one it is below HOME", nullptr, "home/.local/share/nimbra/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::IsolatedEnvironment env;
        std::string dataHome = c.dataHome ? c.dataHome : "";
        // Values starting with "/ABS/" are rebased under the environment: substr(5) drops those
        // five characters, so "/ABS/share/" becomes env.path("share/"), an absolute path inside
        // the test folder.
        if (dataHome.starts_with("/ABS/"))
            dataHome = env.path(dataHome.substr(5));
        // A null dataHome unsets the variable, while "" sets it to empty, so the "empty" and
        // "without one" cases differ.
        if (c.dataHome)
            env.set("XDG_DATA_HOME", dataHome);
        else
            env.unset("XDG_DATA_HOME");
        // Relative and empty values fall back to .local/share below HOME, which the expected paths
        // place at the environment's "home/" folder.
        EXPECT_EQ(platform::userDataFolder(), env.path(c.expected));
    }
}
