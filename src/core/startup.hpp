#pragma once
// The start-up sequence and the whole program.

#include "core/services.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace core {

// Opens a URL in a new browser tab. Returns false when the opening reports failure; may throw.
using BrowserOpener = std::function<bool(const std::string& url)>;

// Start-up steps 1 to 14 for the program at `executable` (links resolved by the caller):
// finds the folders, writes the start record, reads the store files, configuration and templates,
// draws the token, prepares the built-in texts. Throws on any error.
std::unique_ptr<Services> start_up(const std::filesystem::path& executable);

// The whole program: start-up, then the main task on a new io_context listening on `port` of
// 0.0.0.0, printing and opening the addresses, serving forever. Returns 1 after reporting an error
// on the standard error output; never returns otherwise.
int run_program(const std::filesystem::path& executable, std::uint16_t port, const BrowserOpener& opener);

}  // namespace core
