// The account service's routes and rules on any request: the first byte picks the path and the
// method, the rest is the query or the body. Nothing crashes, and every answer has a status the
// routes give and a body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "account_service/routes.h"
#include "account_service/service.h"

namespace {

namespace service = app_lib::account_service;

// The service over a data directory of its own, removed when the run ends.
service::Service& the_service() {
    static std::string dir = (std::filesystem::temp_directory_path() / "account-service-fuzz.XXXXXX").string();
    static const std::unique_ptr<service::Service> instance = [] {
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        auto opened = service::Service::open(dir);
        if (!opened) std::abort();
        return std::move(*opened);
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr const char* paths[] = {"/desktop-auth/start", "/api/desktop/exchange", "/api/desktop/refresh",
                                            "/api/desktop/logout", "/elsewhere"};
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    service::Request request;
    request.path = paths[(data[0] & 0x7F) % std::size(paths)];
    request.method = (data[0] & 0x80) ? "PUT" : request.path == paths[0] ? "GET" : "POST";
    (request.path == paths[0] ? request.query : request.body) = rest;
    request.content_type = "application/json";
    const service::Answer answer = service::route(the_service(), request);
    if (answer.status < 200 || answer.status > 599 || (answer.body.empty() && answer.location.empty())) std::abort();
    return 0;
}
