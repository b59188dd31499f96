// The account service's HTTP interface on a cpp-httplib server.
#pragma once

#include <httplib.h>

#include "account_service/service.h"

namespace app_lib::account_service {

// GET /desktop-auth/start; POST /api/desktop/exchange, /api/desktop/refresh, /api/desktop/logout.
// `service` must outlive `server`.
void mount(httplib::Server& server, Service& service);

}  // namespace app_lib::account_service
