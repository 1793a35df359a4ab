// Bytes from a client as a connection reads them: through the reader's own buffer, in the pieces
// it asks for, one request after another. Whatever comes, the reader never holds more than its
// bounds allow: the head's limit, or a chunk's framing with one read beside it, plus the fields
// and the body that came.
#include "web/fair_budget.hpp"
#include "web/request_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using web::detail::RequestReader;
using Progress = RequestReader::Progress;

// The input buffer (grown by doubling past the largest of its bounds), and the head's fields: their
// names and values came within its 64 KiB, each with its bookkeeping.
constexpr std::uint64_t buffer_bound = 2 * (64 * 1024 + 8 * 1024);
constexpr std::uint64_t fields_bound = 64 * 1024 + 100 * 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how many bytes the "socket" hands over at a time.
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    using web::detail::FairBudget;
    constexpr std::uint64_t all = 256 * 1024 * 1024;
    const auto client = boost::asio::ip::make_address("192.0.2.1");
    auto heads = std::make_shared<FairBudget>(FairBudget::unbounded, all);
    auto bodies = std::make_shared<FairBudget>(all, all);
    {
        RequestReader reader(heads->open(client), bodies->open(client));
        std::uint64_t sent = 0;
        for (int requests = 0; requests < 8;) {
            const Progress progress = reader.read();
            // What waits in the buffer and what the request holds, against what came.
            if (heads->used() + bodies->used() > buffer_bound + fields_bound + sent) std::abort();
            if (progress == Progress::refused) break;
            if (progress == Progress::head) continue;
            if (progress == Progress::done) {
                reader.next_request();
                sent = 0;
                ++requests;
                continue;
            }
            if (input.empty()) break;
            const auto space = reader.space();
            if (space.size() == 0) std::abort();  // asked for more with no room for it
            const std::size_t n = std::min({space.size(), piece, input.size()});
            std::memcpy(space.data(), input.data(), n);
            reader.received(n);
            input.remove_prefix(n);
            sent += n;
        }
    }
    // Every request's charge is returned when its reader ends.
    if (heads->used() != 0 || bodies->used() != 0) std::abort();
    return 0;
}
