// bransel-account-service run as a user runs it, with its digest library hidden from the loader: an
// empty file of the library's name in a folder that LD_LIBRARY_PATH names first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <httplib.h>

#include "base/process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::account_service {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// What a guessed code is answered with while a sign-in of the same device waits for its exchange.
std::string exchange_of_a_guess(const std::string& address) {
    httplib::Client client(address);
    // Bounds the wait for an answer, so a service that hangs cannot hold up the report of the
    // failure.
    client.set_read_timeout(5s);
    const auto started = client.Get("/desktop-auth/start?callback=http://127.0.0.1:9/callback&state=s&deviceId=dev");
    // The device id matches the sign-in just started and only the code is wrong, so the answer
    // depends on how the service checks codes.
    const auto exchanged =
        client.Post("/api/desktop/exchange", R"({"code":"guess","deviceId":"dev"})", "application/json");
    // A status of 0 stands for no answer at all; the text after it is then the client's error
    // instead of a body.
    return fmt::format("start {}, exchange {} {}", started ? started->status : 0, exchanged ? exchanged->status : 0,
                       exchanged ? exchanged->body : httplib::to_string(exchanged.error()));
}

TEST(AccountServiceProgram, DoesNotStartWhileItCannotDigestTokens) {
    testing::TempDir dir;
    const fs::path hidden = dir.path() / "hidden";
    fs::create_directories(hidden);
    // Opening the stream is enough to create the file, which stays empty.
    std::ofstream(hidden / BRANSEL_CRYPTO_LIBRARY).close();
    const fs::path out = dir.path() / "out";
    const fs::path err = dir.path() / "err";
    process::SpawnOptions options;
    options.program = BRANSEL_ACCOUNT_SERVICE_PROGRAM;
    // Port 0 lets the system pick a free port, so the address has to be read from the printed
    // line. The data folder is not created here, which gives the last check its meaning.
    options.args = {"--port", "0", "--data-dir", (dir.path() / "data").string()};
    options.extra_env = {{"LD_LIBRARY_PATH", hidden.string()}};
    options.stdout_to = process::Output::append_to(out);
    options.stderr_to = process::Output::append_to(err);
    auto child = process::start_child(options);
    ASSERT_TRUE(child) << child.error();

    std::optional<process::ExitStatus> ended;
    const std::string listening = "bransel-account-service: listening on ";
    // Waits for either outcome, an exit or the line that says it is listening, so a service that
    // wrongly starts is noticed at once and not only when the wait runs out.
    ASSERT_TRUE(testing::eventually([&] {
        ended = (*child)->try_wait();
        return ended || testing::read_file(out).starts_with(listening);
    }));
    if (!ended) {
        const std::string printed = testing::read_file(out);
        // The position of the line's end counts from the start of the text, so the prefix's length
        // is taken off to get the length of the address.
        const std::string address = printed.substr(listening.size(), printed.find('\n') - listening.size());
        FAIL() << "serving without digests: " << exchange_of_a_guess(address);
    }
    EXPECT_EQ(ended->code, 1);
    // The expected text stops at the colon after the library's name, because what follows is the
    // reason for the failed load, whose wording is not fixed here.
    EXPECT_THAT(testing::read_file(err),
                HasSubstr("bransel-account-service: Sign-in codes and tokens cannot be checked: SHA-256 digests "
                          "cannot be made without " BRANSEL_CRYPTO_LIBRARY ": "));
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "nothing is kept by a service that does not start";
}

}  // namespace
}  // namespace app_lib::account_service
