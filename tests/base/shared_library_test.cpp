#include <gtest/gtest.h>

#include <cstring>

#include "base/shared_library.h"

namespace app_lib::shared_library {
namespace {

TEST(SharedLibrary, OpensALibraryByItsNameAndTakesItsFunctions) {
    auto libc = open("libc.so.6");
    ASSERT_TRUE(libc) << libc.error();
    decltype(&std::strlen) length = nullptr;
    ASSERT_TRUE(take(*libc, "strlen", length));
    EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
    auto missing = open("libbransel-none.so.1");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("libbransel-none.so.1"), std::string::npos) << missing.error();

    auto libc = open("libc.so.6");
    ASSERT_TRUE(libc);
    void (*none)() = nullptr;
    auto taken = take(*libc, "bransel_no_such_function", none);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "libc.so.6 lacks bransel_no_such_function");
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace app_lib::shared_library
