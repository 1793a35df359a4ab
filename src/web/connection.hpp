#pragma once
// One HTTP connection: reads requests one after the other (keep-alive), hands each to the
// dispatcher and writes the answers. A WebSocket handshake turns it into a WebSocket session.

#include "web/address_slots.hpp"
#include "web/connection_table.hpp"
#include "web/fair_budget.hpp"
#include "web/http_types.hpp"
#include "web/request_reader.hpp"
#include "web/response.hpp"
#include "web/server.hpp"
#include "web/task.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class InputFile;
}

namespace web::detail {

class Dispatcher;

class Connection : public std::enable_shared_from_this<Connection>, public ConnectionTable::Member {
public:
    // `slot` is the one the connection holds of its client address's; `heads` and `bodies` are its
    // address's accounts of the memory that request heads and bodies still arriving take; `table`
    // holds the connections that may be closed for a newcomer (all shared by the server's
    // connections).
    Connection(Socket socket, AddressSlots::Slot slot, FairBudget::Account heads, FairBudget::Account bodies,
               std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ConnectionTable> table,
               const ServerLimits& limits);
    ~Connection() override;

    // Serves requests until the client leaves, asks to close, or the connection breaks.
    Task<> run();

    // Writes `head` and then `body` as one piece; false when the connection was lost (it is then
    // marked broken and no longer used).
    Task<bool> write(std::string_view head, std::string_view body = {});
    // Sends `size` bytes of `file` from `offset`, piece by piece; false when the connection was
    // lost or the file ended early.
    Task<bool> send_file(platform::InputFile& file, std::uint64_t offset, std::uint64_t size);

    bool broken() const { return broken_; }
    // Closes the connection once the current answer is written.
    void close_after_answer() { keep_alive_ = false; }

    // Buffers reused by every answer on this connection.
    ResponseHeaders& response_headers() { return response_headers_; }
    std::string& head_buffer() { return head_; }
    std::string& body_buffer() { return body_; }
    std::vector<std::string_view>& groups() { return groups_; }

    // Hands the socket, its address slot and the bytes read past the current request to a
    // WebSocket session; the connection serves no further HTTP requests.
    Socket take_socket();
    AddressSlots::Slot take_slot() { return std::move(*slot_); }
    std::string take_unread_input();
    // The peer's IP address as text; empty when it cannot be read.
    std::string remote_address() const;

    ConnectionTable::time_point waiting_since() const override { return waiting_since_; }
    void evict() override { shut_down(); }

private:
    // Reads the request's head, or the rest of its body; false when the connection is to end (the
    // client left, was too slow, or was refused).
    Task<bool> read_head(bool first);
    Task<bool> read_body();
    // Reads more bytes into the request; false when the connection broke or is to end.
    Task<bool> receive();
    // Closes the connection when a read outlives its deadline.
    Task<> watch_read_time();
    void set_read_deadline(std::chrono::steady_clock::time_point deadline);
#ifdef _WIN32
    Task<bool> copy_file(platform::InputFile& file, std::uint64_t offset, std::uint64_t size);
#endif
    Task<> refuse(int status);
    void shut_down();
    void leave_table();

    Socket socket_;
    // Given back when the socket closes, so that its place is free at once.
    std::optional<AddressSlots::Slot> slot_;
    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<ConnectionTable> table_;
    RequestReader reader_;
    ServerLimits limits_;
    ResponseHeaders response_headers_;
    std::string head_;
    std::string body_;
    std::vector<std::string_view> groups_;
    boost::asio::steady_timer read_timer_;
    std::chrono::steady_clock::time_point read_deadline_ = std::chrono::steady_clock::time_point::max();
    // See ConnectionTable::Member.
    std::chrono::steady_clock::time_point waiting_since_ = std::chrono::steady_clock::time_point::max();
    bool in_table_ = false;
    bool keep_alive_ = true;
    bool broken_ = false;
    bool handed_over_ = false;
};

}  // namespace web::detail
