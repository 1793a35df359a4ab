#pragma once
// The main task: the HTTP server over the route table, the addresses to visit, then serving.

#include "core/services.hpp"
#include "core/startup.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// The three addresses printed and opened at start, for a server on `port` of this machine:
// the readme, the template agent's page and the home page.
std::vector<std::string> visit_addresses(std::uint16_t port);

// Opens the addresses in turn. An opening that reports failure does not stop the next; the first
// one that throws ends the opening, and its error is dropped (raised again when `is_dev` is on).
void open_addresses(const std::vector<std::string>& addresses, const BrowserOpener& opener, bool is_dev);

// Listens on `port` of every IPv4 interface (throws when that is not possible, before printing
// anything), prints "请访问:" and the addresses, opens them, and serves until the process is
// killed.
void run_main_task(Services& services, std::uint16_t port, const BrowserOpener& opener);

}  // namespace core
