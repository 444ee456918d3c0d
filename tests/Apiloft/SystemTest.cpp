/*
 * Checks System against the running machine. The computer name must match the kernel hostname, the
 * user name must come from a real passwd entry, and the OS text must start with "Linux  " and hold
 * the kernel release. The temporary folder must keep a private TMPDIR as given and otherwise be a
 * per-user 0700 folder under it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "System.h"
#include "TestEnvironment.h"

using Apiloft::System;

namespace {

// Keeps the text up to the first newline; with no newline, find gives npos and substr keeps the
// whole text.
std::string firstLineOf(const std::string& path)
{
    const std::string text = testing_support::readFile(path);
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(System, FactsComeFromTheRunningMachine)
{
    System system;
    EXPECT_EQ(system.ComputerName(), firstLineOf("/proc/sys/kernel/hostname"));
    EXPECT_NE(system.UserName(), "<Unknown>") << "the test runs as a user with a passwd entry";
    EXPECT_FALSE(system.UserName().empty());

    const std::string info = system.GetOSInfo();
    EXPECT_EQ(info.rfind("Linux  ", 0), 0u) << info;
    EXPECT_NE(info.find(firstLineOf("/proc/sys/kernel/osrelease") + " "), std::string::npos) << info;
}

TEST(System, TempPathIsAPrivateFolderEndingInSlash)
{
    testing_support::IsolatedEnvironment env;
    System system;
    EXPECT_EQ(system.sGetTempPath(), env.path("tmp/")) << "a private TMPDIR is used as it is";

    const std::string shared = env.path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    env.set("TMPDIR", shared);
    const std::string own = system.sGetTempPath();
    // The folder is named from the uid, so two users sharing one TMPDIR get different folders, for
    // example shared/nimbra-1000/ for uid 1000.
    EXPECT_EQ(own, shared + "/nimbra-" + std::to_string(::getuid()) + "/");
    struct stat folder {};
    ASSERT_EQ(::stat(own.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}
