/*
 * Checks that a file descriptor has one owner at a time, through moves, reset, release and
 * destruction. The tests keep the raw number and ask the kernel whether it is still open.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace app_lib {
namespace {

// F_GETFD changes nothing and fails on a closed descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnceAndHandsItOverWhenMoved) {
    int raw = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first);
        raw = first.get();
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ResetClosesTheOldOneAndReleaseKeepsItOpen) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = fd.get();
    // The new descriptor is opened while the old one is still open, so the two numbers must
    // differ.
    fd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_NE(fd.get(), old);
    EXPECT_FALSE(is_open(old));
    const int released = fd.release();
    EXPECT_FALSE(fd);
    EXPECT_TRUE(is_open(released));
    ::close(released);
}

}  // namespace
}  // namespace app_lib
