#pragma once
// What the seller is told when the program does not start: the step that failed, on which file
// or port, and what to do about it, in Chinese, followed by the error itself ("kind: message").
// The same text goes to the standard error output and, on Windows without one, into a message box.

#include <exception>
#include <stdexcept>
#include <string>

namespace core {

// Which start-up step failed, as far as the remedy differs.
enum class StartupStage {
    program_folder_missing,  // no is_static_dir in the folders searched
    program_folder_test,     // the search itself failed (access denied, ...)
    log_folder,              // "商店配置/logs" cannot be created
    log_file,                // the day's log cannot be opened or written
    log_file_held,           // another program has the day's log open and keeps the program out
    store_file_missing,
    store_file_unreadable,
    store_file_not_utf8,
    config_with_bom,  // "基础配置.toml.txt" begins with a byte-order mark
    config_invalid,   // any other TOML error in it
    template_missing,
    template_unreadable,
    template_not_utf8,
    port,      // the listening socket cannot be bound (subject: the port number)
    printing,  // the addresses cannot be printed
    other,
};

// The start-up's own error: no program folder found.
struct StartupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "kind: message", the error as the program names it.
std::string describe_error(const std::exception& error);

// A failed start-up step; what() is the whole report for the seller.
class StartupFailure : public std::runtime_error {
public:
    // `subject` is the file (UTF-8) or port the step was working on, `cause` the error it met.
    StartupFailure(StartupStage stage, const std::string& subject, const std::exception& cause);
    StartupStage stage() const { return stage_; }

private:
    StartupStage stage_;
};

// The report for an error that escaped every step (the report of a StartupFailure is its what()).
std::string startup_failure_report(const std::exception& error);

}  // namespace core
