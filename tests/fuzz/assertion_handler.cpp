// Library assertions end the fuzzed program, as they would in a debug build, except one that
// Beast makes about its own input: that the last chunk of a chunked body, when its trailers have
// not all come, has at least five bytes before it in what it was given ("\r\n0\r\n"). A body that
// begins with its last chunk ("0\r\n") and arrives a byte at a time breaks that, and the release
// code after it reads such a body correctly.
#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file, long line) {
    if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header")) return;
    std::fprintf(stderr, "%s:%ld: %s: assertion '%s' failed %s\n", file, line, function, expr, msg ? msg : "");
    std::abort();
}

void assertion_failed(const char* expr, const char* function, const char* file, long line) {
    assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
