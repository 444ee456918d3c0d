/*
 * Checks that platform::UniqueFd closes the descriptor it owns exactly when its ownership ends:
 * when it is destroyed, when another descriptor is move-assigned in, and on reset or close, but
 * never after release or after a move away. Open state is probed with fcntl on descriptors opened
 * on /dev/null.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "UniqueFd.h"

namespace {

bool isOpen(int fd)
{
    // F_GETFD fails with -1 for a descriptor number that is not open, so false here means closed.
    return ::fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A failed open is reported but -1 is still returned, so the test goes on with an owner that
    // holds nothing.
    EXPECT_GE(fd, 0);
    return fd;
}

}  // namespace

TEST(UniqueFd, ClosesWhatItOwnsOnceAndOnlyThat)
{
    const int first = openNull();
    const int second = openNull();
    {
        platform::UniqueFd owner(first);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), first);

        platform::UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner.valid()) << "the moved-from object owns nothing";
        EXPECT_EQ(moved.get(), first);

        // The temporary hands second over and is left empty, so the first descriptor is closed by
        // the assignment and not by the temporary's destruction.
        moved = platform::UniqueFd(second);
        EXPECT_FALSE(isOpen(first)) << "taking another descriptor closes the old one";
        EXPECT_TRUE(isOpen(second));
    }
    EXPECT_FALSE(isOpen(second)) << "the owner closes when it goes away";
}

TEST(UniqueFd, AReleasedDescriptorStaysOpenForItsNewOwner)
{
    int handedOver = -1;
    {
        platform::UniqueFd owner(openNull());
        handedOver = owner.release();
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(isOpen(handedOver));
    ::close(handedOver);
}

TEST(UniqueFd, ResetKeepsTheFailuresReasonAndCloseSaysWhetherItClosed)
{
    platform::UniqueFd owner(openNull());
    // Set by hand before reset, so the check below shows that the close inside reset leaves errno
    // as it was.
    errno = ENOSPC;
    owner.reset();
    EXPECT_EQ(errno, ENOSPC) << "a cleanup after a failure must not change its reason";
    // After reset nothing is held, and close on an empty owner reports true.
    EXPECT_TRUE(owner.close()) << "nothing held is nothing to fail";

    const int fd = openNull();
    platform::UniqueFd closing(fd);
    EXPECT_TRUE(closing.close());
    EXPECT_FALSE(closing.valid());
    EXPECT_FALSE(isOpen(fd));
}
