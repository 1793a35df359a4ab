// The store server's entry: everything derives from the executable's own location.
#include "core/startup.hpp"
#include "platform/platform.hpp"

int main() {
    return core::run_program(platform::executable_path(), 80, platform::open_in_browser);
}
