#pragma once

#include "core/services.hpp"
#include "web/routes.hpp"

namespace core {

// The route table of the store, in match order.
web::Routes build_routes(Services& services);

}  // namespace core
