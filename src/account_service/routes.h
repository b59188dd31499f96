// The account service's HTTP interface, apart from any server: a parsed request in, an answer out.
#pragma once

#include <string>

#include "account_service/service.h"

namespace app_lib::account_service {

struct Request {
    std::string method;
    std::string path;
    std::string query;  // the text after "?", still form-encoded
    std::string content_type;
    std::string body;
};

// GET /desktop-auth/start; POST /api/desktop/exchange, /api/desktop/refresh, /api/desktop/logout,
// whose bodies must come as application/json (415 otherwise: a web page cannot send that type
// without asking first). Any other path is 404, another method on these paths 405.
Answer route(Service& service, const Request& request);

}  // namespace app_lib::account_service
