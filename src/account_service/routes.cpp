#include "account_service/routes.h"

namespace app_lib::account_service {
namespace {

void reply(httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    if (!answer.location.empty()) response.set_header("Location", answer.location);
    response.set_header("Cache-Control", "no-store");
    response.set_content(answer.body, answer.content_type.c_str());
}

std::optional<std::string> param(const httplib::Request& request, const char* name) {
    if (!request.has_param(name)) return std::nullopt;
    return request.get_param_value(name);
}

}  // namespace

void mount(httplib::Server& server, Service& service) {
    server.Get("/desktop-auth/start", [&service](const httplib::Request& request, httplib::Response& response) {
        reply(response, service.start({param(request, "callback"), param(request, "state"), param(request, "deviceId"),
                                       param(request, "appVersion")}));
    });
    server.Post("/api/desktop/exchange", [&service](const httplib::Request& request, httplib::Response& response) {
        reply(response, service.exchange(request.body));
    });
    server.Post("/api/desktop/refresh", [&service](const httplib::Request& request, httplib::Response& response) {
        reply(response, service.refresh(request.body));
    });
    server.Post("/api/desktop/logout", [&service](const httplib::Request& request, httplib::Response& response) {
        reply(response, service.logout(request.body));
    });
}

}  // namespace app_lib::account_service
