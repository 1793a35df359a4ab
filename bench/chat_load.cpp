// Load driver for the customer-service chat.
//
// Starts a store server in a child process (its own temporary store folder, loopback, a free
// port), then from this process:
//   1. opens --idle visitor WebSockets and reports the server's resident memory per connection,
//      first with the connections only opened, then with a dialog on each;
//   2. logs in --agents agents, opens --visitors visitor dialogs (handed to the agents in turn),
//      and has every visitor send --burst messages at once: forwarded messages per second;
//   3. sends at a steady --rate messages per second for --seconds, spread over the visitors, and
//      reports the latency from a visitor's send to the agent's receipt (p50, p99, max).
// Every forwarded message writes its "访客发言" record to the daily log, as in production.
// With --acks 1 the pages opt into delivery by acknowledgement: visitors number their messages
// and read the server's acks, agents acknowledge what they received, one frame per 16 ms tick
// (as the pages do), and the record is written at the agent's acknowledgement.
// Linux only (fork, /proc); not run by CI.

#include "core/routes.hpp"
#include "core/startup.hpp"
#include "platform/platform.hpp"
#include "web/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Socket = websocket::stream<beast::tcp_stream>;
using asio::use_awaitable;

struct Options {
    int idle = 10000;
    int agents = 10;
    int visitors = 1000;
    int burst = 100;
    int rate = 50000;
    int seconds = 5;
    int threads = 4;
    int acks = 0;
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (name == "--idle") o.idle = value;
        else if (name == "--agents") o.agents = value;
        else if (name == "--visitors") o.visitors = value;
        else if (name == "--burst") o.burst = value;
        else if (name == "--rate") o.rate = value;
        else if (name == "--seconds") o.seconds = value;
        else if (name == "--threads") o.threads = value;
        else if (name == "--acks") o.acks = value;
        else throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

// --- the store under test ---------------------------------------------------------------------

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::filesystem::path make_project(const Options& o) {
    auto root = std::filesystem::temp_directory_path() / ("chat-load-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    write_file(root / "app" / "is_static_dir", "");
    write_file(root / "app" / "store-server", "");
    for (const char* page : {"home.html", "item_desc.html", "support.html"}) {
        write_file(root / "app" / "template" / page, "<p>您好！很高兴为您服务！</p>\n");
    }
    std::filesystem::create_directories(root / "app" / "static_server");
    auto store = root / "商店配置";
    write_file(store / "基础配置.toml.txt", "\"商城名称\" = \"压测\"\n");
    write_file(store / "店长二维码.jpg", "qr");
    write_file(store / "商店图标.jpg", "ico");
    write_file(store / "底边栏文本.txt", "bottom");
    write_file(store / "商品列表" / "tea" / "info.toml.txt",
               "\"库存\" = 1\n\"价格\" = 2\n[\"自动回复\"]\n\"发货\" = \"明天发货\"\n\"退货\" = \"七天无理由\"\n");
    for (int i = 0; i < o.agents; ++i) {
        write_file(store / "客服列表" / ("agent" + std::to_string(i)) / "info.toml.txt", "\"客服密码\" = \"pw\"\n");
    }
    return root;
}

// Runs the server in a child process; returns its pid and port.
std::pair<pid_t, std::uint16_t> start_server(const std::filesystem::path& root) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        try {
            platform::raise_open_files_limit();
            auto services = core::start_up(root / "app" / "store-server");
            asio::io_context io(1);
            web::Server server(io, core::build_routes(*services));
            server.listen(0, "127.0.0.1");
            std::uint16_t port = server.port();
            if (::write(fds[1], &port, sizeof port) != sizeof port) std::_Exit(2);
            ::close(fds[1]);
            io.run();
        } catch (const std::exception& e) {
            std::cerr << "server: " << e.what() << "\n";
        }
        std::_Exit(1);
    }
    ::close(fds[1]);
    std::uint16_t port = 0;
    if (::read(fds[0], &port, sizeof port) != sizeof port) throw std::runtime_error("server did not start");
    ::close(fds[0]);
    return {pid, port};
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// --- clients ----------------------------------------------------------------------------------

// A few client threads, each with an io_context of its own; connections are spread over them.
class ClientLoops {
public:
    explicit ClientLoops(int n) {
        for (int i = 0; i < n; ++i) {
            loops_.push_back(std::make_unique<asio::io_context>(1));
            guards_.emplace_back(loops_.back()->get_executor());
        }
        for (auto& loop : loops_) threads_.emplace_back([&io = *loop] { io.run(); });
    }
    // Ends the client threads; the sockets may then be destroyed from this thread, before the loops.
    void stop() {
        for (auto& loop : loops_) loop->stop();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    ~ClientLoops() { stop(); }
    asio::io_context& next() { return *loops_[next_++ % loops_.size()]; }

private:
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
    std::size_t next_ = 0;
};

// Each connection comes from a loopback address of its own (127.1.0.1, 127.1.0.2, ...), as
// visitors on the Internet do: the server paces new dialogs per remote address.
tcp::endpoint next_source() {
    static std::atomic<std::uint32_t> connections{0};
    const std::uint32_t n = connections.fetch_add(1);
    return {asio::ip::address_v4((127u << 24) | (1u << 16) | (n / 250 << 8) | (n % 250 + 1)), 0};
}

asio::awaitable<void> open_socket(Socket& ws, std::uint16_t port, std::string target) {
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.open(tcp::v4());
    socket.bind(next_source());
    co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                                        use_awaitable);
    // As browsers do: a small frame goes out at once, not held back until the server's TCP
    // acknowledges the one before (which it may delay while it has nothing to send back).
    socket.set_option(tcp::no_delay(true));
    beast::get_lowest_layer(ws).expires_never();
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), target, use_awaitable);
}

asio::awaitable<std::string> read_text(Socket& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
}

void http_get(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    if (response.result_int() != 200) throw std::runtime_error("GET " + target + " failed");
}

// Counts up and lets the main thread wait for a target.
class Counter {
public:
    void add(long n = 1) { value_ += n; }
    long value() const { return value_; }
    bool wait_for(long target, std::chrono::seconds limit) const {
        auto until = Clock::now() + limit;
        while (value_ < target) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::atomic<long> value_{0};
};

template <class F>
void spawn(asio::io_context& io, F&& f) {
    asio::co_spawn(io, std::forward<F>(f), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const boost::system::system_error&) {
            // a connection closed at the end of a phase
        } catch (const std::exception& error) {
            std::cerr << "client: " << error.what() << "\n";
        }
    });
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The send time that a forwarded message carries in its msg.
long long sent_ns(const std::string& forwarded) {
    static constexpr std::string_view key = "\"msg\": \"";
    std::size_t at = forwarded.find(key);
    if (at == std::string::npos) return -1;
    long long value = -1;
    std::from_chars(forwarded.data() + at + key.size(), forwarded.data() + forwarded.size(), value);
    return value;
}

// Notes the dialog and number of a forwarded message: {"type": "chat", "dialog_index": "7", ..., "id": 5}.
void note_received(std::map<std::string, std::string>& highest, std::string_view text) {
    static constexpr std::string_view dialog_key = "\"dialog_index\": \"";
    static constexpr std::string_view id_key = ", \"id\": ";
    const std::size_t d = text.find(dialog_key);
    const std::size_t i = text.rfind(id_key);
    if (d == std::string_view::npos || i == std::string_view::npos) return;
    const std::size_t start = d + dialog_key.size();
    std::string dialog(text.substr(start, text.find('"', start) - start));
    std::string id(text.substr(i + id_key.size(), text.size() - 1 - (i + id_key.size())));
    std::string& held = highest[dialog];
    if (held.size() < id.size() || (held.size() == id.size() && held < id)) held = std::move(id);
}

// Acknowledges what an agent page received, in one frame per 16 ms tick, as the pages do.
asio::awaitable<void> acknowledge_ticks(std::shared_ptr<Socket> ws,
                                        std::shared_ptr<std::map<std::string, std::string>> received) {
    asio::steady_timer tick(ws->get_executor());
    std::map<std::string, std::string> sent;
    for (;;) {
        tick.expires_after(std::chrono::milliseconds(16));
        co_await tick.async_wait(use_awaitable);
        std::string frame;
        for (const auto& [dialog, id] : *received) {
            auto& last = sent[dialog];
            if (last == id) continue;
            last = id;
            frame += (frame.empty() ? "" : ", ") + ("\"" + dialog + "\": " + id);
        }
        if (frame.empty()) continue;
        co_await ws->async_write(asio::buffer(R"({"type": "ack", "acks": {)" + frame + "}}"), use_awaitable);
    }
}

// --- phases -----------------------------------------------------------------------------------

void idle_memory(const Options& o, pid_t server, std::uint16_t port) {
    const long before = resident_kib(server);
    Counter opened, answered;
    {
        ClientLoops loops(o.threads);
        std::vector<std::shared_ptr<Socket>> sockets;
        for (int i = 0; i < o.idle; ++i) {
            asio::io_context& io = loops.next();
            auto ws = std::make_shared<Socket>(io);
            sockets.push_back(ws);
            spawn(io, [ws, port, &opened]() -> asio::awaitable<void> {
                co_await open_socket(*ws, port, "/item/tea/chat");
                opened.add();
            });
        }
        if (!opened.wait_for(o.idle, std::chrono::seconds(120))) std::cerr << "not all idle connections opened\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long open_only = resident_kib(server);

        for (auto& ws : sockets) {
            asio::co_spawn(ws->get_executor(), [ws, &answered]() -> asio::awaitable<void> {
                co_await ws->async_write(asio::buffer(std::string(R"({"type": "first_connect"})")), use_awaitable);
                co_await read_text(*ws);  // first reply
                co_await read_text(*ws);  // no agent: the offline notice
                answered.add();
            }, asio::detached);
        }
        if (!answered.wait_for(o.idle, std::chrono::seconds(120))) std::cerr << "not all dialogs answered\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long with_dialog = resident_kib(server);

        std::printf("idle connections: %d\n", o.idle);
        std::printf("  server RSS before: %ld KiB, opened: %ld KiB, with a dialog each: %ld KiB\n", before, open_only,
                    with_dialog);
        std::printf("  per connection: %.2f KiB opened, %.2f KiB with a dialog\n",
                    double(open_only - before) / o.idle, double(with_dialog - before) / o.idle);
        loops.stop();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct Agent {
    std::shared_ptr<Socket> ws;
};

void load(const Options& o, std::uint16_t port) {
    for (int i = 0; i < o.agents; ++i) http_get(port, "/support/agent" + std::to_string(i));
    http_get(port, "/item/tea/info.json");

    ClientLoops loops(o.threads);
    Counter logged_in, offers, received, visitor_ready, unexpected;
    // Each agent's latencies, touched only by its client thread until the loops have stopped.
    std::vector<std::vector<long long>> latencies(o.agents);
    std::atomic<bool> sampling{false};

    std::vector<std::shared_ptr<Socket>> agents;
    for (int i = 0; i < o.agents; ++i) {
        asio::io_context& io = loops.next();
        auto ws = std::make_shared<Socket>(io);
        agents.push_back(ws);
        spawn(io, [&, ws, i]() -> asio::awaitable<void> {
            co_await open_socket(*ws, port, "/support/agent" + std::to_string(i) + "/qa");
            co_await ws->async_write(asio::buffer(std::string(o.acks ? R"({"type": "first_connect", "password": "pw", "ack": {}})"
                                                                      : R"({"type": "first_connect", "password": "pw"})")),
                                     use_awaitable);
            std::string reply = co_await read_text(*ws);
            if (reply.find("\"password_status\": true") == std::string::npos) throw std::runtime_error(reply);
            logged_in.add();
            std::vector<long long>& local = latencies[i];
            // The highest number received per dialog, acknowledged once per tick.
            auto received_ids = std::make_shared<std::map<std::string, std::string>>();
            if (o.acks) asio::co_spawn(ws->get_executor(), acknowledge_ticks(ws, received_ids), asio::detached);
            beast::flat_buffer buffer;
            for (;;) {
                buffer.clear();
                co_await ws->async_read(buffer, use_awaitable);
                const long long at = now_ns();
                std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
                if (text.rfind(R"({"type": "chat")", 0) == 0) {
                    if (sampling) local.push_back(at - sent_ns(std::string(text)));
                    if (o.acks) note_received(*received_ids, text);
                    received.add();
                } else if (text.rfind(R"({"type": "creat_chat")", 0) == 0) {
                    offers.add();
                } else if (text != "__test__") {
                    unexpected.add();
                }
            }
        });
    }
    if (!logged_in.wait_for(o.agents, std::chrono::seconds(30))) throw std::runtime_error("agents did not log in");

    std::vector<std::shared_ptr<Socket>> visitors;
    for (int i = 0; i < o.visitors; ++i) {
        asio::io_context& io = loops.next();
        auto ws = std::make_shared<Socket>(io);
        visitors.push_back(ws);
        spawn(io, [&, ws]() -> asio::awaitable<void> {
            co_await open_socket(*ws, port, "/item/tea/chat");
            co_await ws->async_write(asio::buffer(std::string(o.acks ? R"({"type": "first_connect", "ack": 0})"
                                                                      : R"({"type": "first_connect"})")),
                                     use_awaitable);
            co_await read_text(*ws);
            visitor_ready.add();
            for (;;) {
                // A visitor in a served dialog hears nothing unless sends fail; with acks, the
                // server's acks and the note that an agent serves the dialog.
                const std::string text = co_await read_text(*ws);
                if (o.acks && (text.rfind(R"({"type": "ack")", 0) == 0 || text == R"({"type": "served"})")) continue;
                unexpected.add();
            }
        });
    }
    if (!visitor_ready.wait_for(o.visitors, std::chrono::seconds(60)) ||
        !offers.wait_for(o.visitors, std::chrono::seconds(60))) {
        throw std::runtime_error("dialogs were not all handed out");
    }

    // Each visitor's messages are numbered from 1; a visitor's sends all run on its own client thread.
    std::vector<int> numbers(o.visitors, 0);
    auto chat_message = [&](long long sent, int visitor) {
        std::string text = R"({"type": "chat", "keyword": "发货", "msg": ")" + std::to_string(sent) + "\"";
        if (o.acks) text += R"(, "id": )" + std::to_string(++numbers[visitor]);
        return text + "}";
    };

    // Burst: every visitor sends its messages at once.
    const long burst_total = long(o.visitors) * o.burst;
    const auto burst_start = Clock::now();
    for (int i = 0; i < o.visitors; ++i) {
        auto ws = visitors[i];
        asio::co_spawn(ws->get_executor(), [&, ws, i]() -> asio::awaitable<void> {
            for (int k = 0; k < o.burst; ++k) {
                co_await ws->async_write(asio::buffer(chat_message(now_ns(), i)), use_awaitable);
            }
        }, asio::detached);
    }
    if (!received.wait_for(burst_total, std::chrono::seconds(300))) std::cerr << "burst: messages missing\n";
    const double burst_seconds = std::chrono::duration<double>(Clock::now() - burst_start).count();
    std::printf("dialogs: %d over %d agents%s\n", o.visitors, o.agents, o.acks ? ", pages acknowledge" : "");
    std::printf("burst: %ld messages forwarded in %.3f s = %.0f msgs/s\n", burst_total, burst_seconds,
                burst_total / burst_seconds);

    // Steady rate: each visitor sends on its own period, phases spread evenly.
    sampling = true;
    const long before_steady = received.value();
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * o.visitors / o.rate);
    const auto steady_start = Clock::now() + std::chrono::milliseconds(100);
    const auto steady_end = steady_start + std::chrono::seconds(o.seconds);
    std::atomic<long> steady_sent{0};
    for (int i = 0; i < o.visitors; ++i) {
        auto ws = visitors[i];
        const auto offset = period * i / o.visitors;
        asio::co_spawn(ws->get_executor(), [&, ws, offset, i]() -> asio::awaitable<void> {
            asio::steady_timer timer(ws->get_executor());
            for (auto at = steady_start + offset; at < steady_end; at += period) {
                timer.expires_at(at);
                co_await timer.async_wait(use_awaitable);
                co_await ws->async_write(asio::buffer(chat_message(now_ns(), i)), use_awaitable);
                steady_sent++;
            }
        }, asio::detached);
    }
    std::this_thread::sleep_until(steady_end + std::chrono::milliseconds(200));
    received.wait_for(before_steady + steady_sent.load(), std::chrono::seconds(10));
    sampling = false;
    loops.stop();

    std::vector<long long> samples;
    for (const auto& agent_samples : latencies) samples.insert(samples.end(), agent_samples.begin(), agent_samples.end());
    std::sort(samples.begin(), samples.end());
    auto pct = [&](double p) {
        return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, std::size_t(p * samples.size()))] / 1e3;
    };
    std::printf("steady: %ld messages sent at %d msgs/s for %d s, %zu latencies measured\n", steady_sent.load(),
                o.rate, o.seconds, samples.size());
    std::printf("  latency send -> agent receipt: p50 %.1f us, p99 %.1f us, max %.1f us\n", pct(0.50), pct(0.99),
                samples.empty() ? 0.0 : samples.back() / 1e3);
    if (unexpected.value() != 0) std::printf("  unexpected messages: %ld\n", unexpected.value());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse_options(argc, argv);
        platform::raise_open_files_limit();
        const std::filesystem::path root = make_project(o);
        auto [server, port] = start_server(root);
        std::printf("server: pid %d, port %u\n", int(server), unsigned(port));
        std::fflush(stdout);  // the pid, for moving the server to a core of its own
        int status = 0;
        try {
            if (o.idle > 0) idle_memory(o, server, port);
            load(o, port);
        } catch (const std::exception& e) {
            std::cerr << "chat_load: " << e.what() << "\n";
            status = 1;
        }
        std::printf("server RSS at the end: %ld KiB\n", resident_kib(server));
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        std::filesystem::remove_all(root);
        return status;
    } catch (const std::exception& e) {
        std::cerr << "chat_load: " << e.what() << "\n";
        return 1;
    }
}
