/*
 * Checks the platform file helpers inside an IsolatedEnvironment, whose path() gives each test its
 * own file names. writeFileText must rewrite an existing file in place, keeping its inode, with
 * mode 0600 and no leftover bytes, and it must refuse a symbolic link with ELOOP. replaceFileWhole
 * must instead put a new file in place, so a descriptor opened earlier still reads the old text.
 * The positional helpers must move whole ranges without touching the descriptor's offset, and they
 * fail with ESPIPE on pipes. writeFreshFile must give each call its own dotted name under the
 * folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FileText.h"
#include "TestEnvironment.h"

TEST(FileText, WritesPrivatelyInPlaceAndReadsBack)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("text.ini");
    // The first text is 100000 bytes, so the later short write has to truncate the file, not just
    // overwrite its start.
    ASSERT_TRUE(platform::writeFileText(path, std::string(100000, 'a')));
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    // Only the permission bits are compared, and owner read and write alone are expected.
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // A shorter text leaves nothing of the longer one, in the same file.
    ASSERT_TRUE(platform::writeFileText(path, "[CGI]\r\n"));
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    // Equal inode numbers show the second write reused the same file rather than putting a new one
    // in its place.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(platform::readFileText(path), "[CGI]\r\n");

    // An empty text must leave an empty file, and readFileText then returns an empty string rather
    // than failing.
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

    // The link points at an existing file, so only a refusal to follow links explains this
    // failure; ELOOP is what open reports with O_NOFOLLOW on a symlink.
    EXPECT_FALSE(platform::writeFileText(link, "planted"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(platform::readFileText(target), "kept");
    // The second argument adds open flags; with O_NOFOLLOW, reading through the link fails while a
    // plain read of the target still works.
    EXPECT_FALSE(platform::readFileText(link, O_NOFOLLOW));
    EXPECT_FALSE(platform::readFileText(env.path("missing")));
    // A missing parent folder is not created, so the write fails.
    EXPECT_FALSE(platform::writeFileText(env.path("no/such/folder/file"), "x"));
}

TEST(FileText, ReadsAndWritesWholeRangesAtAnOffsetLeavingThePositionAlone)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("range.bin");
    ASSERT_TRUE(platform::writeFileText(path, "0123456789"));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    // Writes 3 bytes at offset 4, turning 0123456789 into 0123abc789.
    ASSERT_TRUE(platform::writeAllAt(fd, "abc", 3, 4));
    char middle[6] = {};
    // Six bytes from offset 2 cover positions 2 to 7: 2, 3, a, b, c, 7.
    EXPECT_EQ(platform::readAllAt(fd, middle, 6, 2), 6);
    EXPECT_EQ(std::string(middle, 6), "23abc7");
    char tail[8] = {};
    // From offset 7 only 3 bytes remain, so 3 comes back; at offset 10, exactly the end, the
    // result is 0 rather than an error.
    EXPECT_EQ(platform::readAllAt(fd, tail, sizeof tail, 7), 3) << "short only at the end of the file";
    EXPECT_EQ(std::string(tail, 3), "789");
    EXPECT_EQ(platform::readAllAt(fd, tail, sizeof tail, 10), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's own position is untouched";
    ::close(fd);

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // Pipes cannot be positioned; readAllAt reports this with -1, writeAllAt with false, and both
    // leave errno as ESPIPE.
    EXPECT_EQ(platform::readAllAt(pipeFds[0], tail, 1, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_FALSE(platform::writeAllAt(pipeFds[1], "x", 1, 0));
    EXPECT_EQ(errno, ESPIPE);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

namespace {

// Sorted names of the folder's entries, so a leftover temporary file shows up in the comparison.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(FileText, ReplacingAFileWholeLeavesTheNewTextAloneInItsFolder)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("lists/");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "EXE.run";
    ASSERT_TRUE(platform::writeFileText(path, std::string(100000, 'o')));
    // Opened before the replacement, so it stays on the old file.
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(platform::replaceFileWhole(path, "\"/srv/web/cgi/\"\r\n"));
    EXPECT_EQ(platform::readFileText(path), "\"/srv/web/cgi/\"\r\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"EXE.run"}) << "no temporary file is left";
    char first = 0;
    // Reading the last byte of the old 100000-byte text proves the old file was neither truncated
    // nor rewritten in place.
    EXPECT_EQ(::pread(reader, &first, 1, 99999), 1) << "a reader of the old file keeps the old text whole";
    EXPECT_EQ(first, 'o');
    ::close(reader);

    // With umask 022 the new file comes out 0644, not the 0600 the old file had, so the
    // replacement is made with ordinary creation permissions.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(platform::replaceFileWhole(path, "again"));
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "made as any new file is";

    // A missing folder makes the replacement fail with ENOENT.
    EXPECT_FALSE(platform::replaceFileWhole(env.path("missing/EXE.run"), "x"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileText, FreshFilesGetNamesOfTheirOwnAndReplaceNothing)
{
    testing_support::IsolatedEnvironment env;
    const std::string folder = env.path("boxes/");
    std::filesystem::create_directories(folder);
    // The last argument differs between the two calls, and both must still succeed with different
    // names.
    const auto first = platform::writeFreshFile(folder, "replace", "one", 0600, false);
    const auto second = platform::writeFreshFile(folder, "replace", "two", 0600, true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->rfind(folder + ".replace-", 0), 0u) << *first;
    // The name is the folder, then .replace-, then exactly six more characters.
    EXPECT_EQ(first->size(), folder.size() + std::string(".replace-").size() + 6);
    EXPECT_EQ(platform::readFileText(*first), "one");
    EXPECT_EQ(platform::readFileText(*second), "two");
    EXPECT_FALSE(platform::writeFreshFile(env.path("missing/"), "replace", "x", 0600, false));
}
