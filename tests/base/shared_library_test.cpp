/*
 * Loads shared libraries at run time and looks up their functions by name, using the C library as
 * one that is present. It covers single lookups, a query for what is already loaded, and whole
 * function tables that are filled once and then shared. The errors have to name the library or
 * function that was not found.
 */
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

TEST(SharedLibrary, LoadedFindsOnlyWhatTheProcessHasAlreadyLoaded) {
    ASSERT_TRUE(loaded("libc.so.6"));
    // This has to precede the open below, which brings the library into the process.
    ASSERT_FALSE(loaded("libasound.so.2")) << "nothing of the base tests needs ALSA";
    // The returned handle is dropped at the end of this line, yet the next line expects the
    // library to be still loaded.
    ASSERT_TRUE(open("libasound.so.2"));
    EXPECT_TRUE(loaded("libasound.so.2"));
}

struct Libc {
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strcmp) compare = nullptr;
};

Status take_libc(const Library& library, Libc& libc) {
    // The braces evaluate both lookups, left to right, before all_taken sees their results.
    return all_taken({take(library, "strlen", libc.length), take(library, "strcmp", libc.compare)});
}

struct LibcWithAMissingFunction {
    decltype(&std::strlen) length = nullptr;
    void (*none)() = nullptr;
};

Status take_with_a_missing_function(const Library& library, LibcWithAMissingFunction& libc) {
    // The missing function comes first, so the successful lookup after it must not hide the error.
    return all_taken({take(library, "bransel_no_such_function", libc.none), take(library, "strlen", libc.length)});
}

TEST(SharedLibrary, FunctionsAreTakenOnceAndTheFirstMissingOneIsTheError) {
    const Result<Libc>& libc = functions("libc.so.6", take_libc);
    ASSERT_TRUE(libc) << libc.error();
    EXPECT_EQ(libc->length("four"), 4u);
    EXPECT_EQ(libc->compare("a", "a"), 0);
    // The same address shows that the second call returns the stored table and not a new one.
    EXPECT_EQ(&functions("libc.so.6", take_libc), &libc);

    // The same library with another take function has its own result, here a failure beside the
    // earlier success.
    const auto& missing = functions("libc.so.6", take_with_a_missing_function);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "libc.so.6 lacks bransel_no_such_function");
}

}  // namespace
}  // namespace app_lib::shared_library
