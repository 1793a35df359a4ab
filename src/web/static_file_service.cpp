#include "web/static_file_service.hpp"

#include "web/byte_range.hpp"
#include "web/connection.hpp"
#include "web/content_type.hpp"
#include "web/dispatcher.hpp"
#include "web/entity_tag.hpp"
#include "web/http_date.hpp"
#include "web/path_below.hpp"
#include "web/response.hpp"
#include "web/url_text.hpp"

#include "platform/file_io.hpp"
#include "text/digest.hpp"

#include <boost/beast/http/verb.hpp>

#include <chrono>

namespace web::detail {

namespace http = boost::beast::http;
using Kind = platform::FileStatus::Kind;

namespace {

constexpr std::size_t file_piece = 65536;
constexpr long long ten_years = 315360000;

std::string quoted(std::string digest) { return "\"" + digest + "\""; }

// The Etag of a file read piece by piece.
std::optional<std::string> file_digest(const std::filesystem::path& file) {
    try {
        platform::InputFile input(file);
        text::Sha512 digest;
        std::string piece(file_piece, '\0');
        std::uint64_t offset = 0;
        while (std::size_t got = input.read_at(offset, piece.data(), piece.size())) {
            digest.update(std::string_view(piece.data(), got));
            offset += got;
        }
        return quoted(digest.hex());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole content of a small file, or nullopt when it cannot be read.
std::optional<std::string> small_file_content(const std::filesystem::path& file, std::uint64_t size) {
    try {
        platform::InputFile input(file);
        std::string content(static_cast<std::size_t>(size) + 1, '\0');  // one more: notices growth
        std::size_t got = 0;
        while (got < content.size()) {
            std::size_t n = input.read_at(got, content.data() + got, content.size() - got);
            if (n == 0) break;
            got += n;
        }
        content.resize(got);
        return content;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The modification time in whole seconds, as HTTP dates carry it.
std::chrono::sys_seconds modified_seconds(const platform::FileStatus& status) {
    return std::chrono::floor<std::chrono::seconds>(
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(status.modified_ns)));
}

}  // namespace

const KnownFile& StaticFileService::known(const std::filesystem::path& file, const platform::FileStatus& status) {
    if (const KnownFile* known = files_.find(file.native());
        known && known->size == status.size && known->modified_ns == status.modified_ns &&
        known->device_id == status.device_id && known->file_id == status.file_id)
        return *known;

    KnownFile fresh{status.size, status.modified_ns, status.device_id, status.file_id, std::nullopt, nullptr};
    if (status.size > file_piece) {
        fresh.etag = file_digest(file);
    } else if (auto content = small_file_content(file, status.size)) {
        fresh.etag = quoted(text::sha512_hex(*content));
        // Content that no longer matches the status is not kept: the next request reads it again.
        if (content->size() == status.size) fresh.content = std::make_shared<const std::string>(std::move(*content));
    }
    return files_.put(file.native(), std::move(fresh));
}

Task<> StaticFileService::serve(Connection& connection, const HttpRequest& request, const std::filesystem::path& root,
                                std::string_view relative, std::string_view query) {
    // A name cannot hold a NUL character: nothing exists there.
    if (relative.find('\0') != std::string_view::npos) {
        co_await send_error_page(connection, request, 404);
        co_return;
    }
    const auto file = resolve_below(root, relative);
    if (!file) {
        co_await send_error_page(connection, request, 403);
        co_return;
    }
    platform::FileStatus status;
    try {
        status = platform::file_status(*file);
    } catch (const std::filesystem::filesystem_error& error) {
        // A folder on the way that may not be searched holds nothing that may be served.
        status.kind = error.code() == std::errc::permission_denied ? Kind::missing : Kind::other;
    } catch (const std::exception&) {
        status.kind = Kind::other;  // present but not readable as a file
    }
    if (status.kind != Kind::regular) {
        co_await send_error_page(connection, request, status.kind == Kind::missing ? 404 : 403);
        co_return;
    }

    const KnownFile& file_info = known(*file, status);
    const std::optional<std::string> etag = file_info.etag;
    // Held for the whole answer: another request may replace what is known of the file meanwhile.
    const std::shared_ptr<const std::string> content = file_info.content;
    bool not_modified = false;
    if (header_value(request, "If-None-Match")) {
        not_modified = etag && if_none_match_matches(request, *etag);
    } else if (auto if_modified_since = header_value(request, "If-Modified-Since")) {
        auto since = parse_http_date(*if_modified_since);
        not_modified = since && *since >= modified_seconds(status);
    }

    ByteRange range;
    if (auto range_header = header_value(request, "Range"); range_header && !not_modified)
        range = resolve_range(*range_header, status.size);
    const int code = not_modified                                           ? 304
                     : range.outcome == ByteRange::Outcome::unsatisfiable ? 416
                     : range.outcome == ByteRange::Outcome::part          ? 206
                                                                          : 200;
    const std::uint64_t first = range.outcome == ByteRange::Outcome::part ? range.first : 0;
    const std::uint64_t length = code == 206 ? range.last - range.first + 1 : code == 200 ? status.size : 0;
    const bool send_body = request.method() == http::verb::get && length > 0;

    // Opened before anything is sent, so a file that cannot be read still gets an error page.
    std::optional<platform::InputFile> input;
    bool unreadable = false;
    if (send_body && !content) {
        try {
            input.emplace(*file);
        } catch (const std::exception&) {
            unreadable = true;
        }
    }
    if (unreadable) {
        co_await send_error_page(connection, request, 500);
        co_return;
    }

    std::string& head = connection.head_buffer();
    head.clear();
    begin_head(head, code);
    append_server_and_date(head);
    append_header(head, "Accept-Ranges", "bytes");
    if (etag) append_header(head, "Etag", *etag);
    head += "Last-Modified: ";
    append_http_date(head, modified_seconds(status));
    head += "\r\n";
    if (query_has_argument(query, "v")) {
        head += "Expires: ";
        append_http_date(head, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                   std::chrono::seconds(ten_years));
        head += "\r\n";
        append_header(head, "Cache-Control", "max-age=315360000");
    } else {
        // Asked again every time (answered 304 while unchanged), so a replaced file shows at once.
        append_header(head, "Cache-Control", "no-cache");
    }
    if (code == 416) {
        append_header(head, "Content-Type", "text/plain");
        head += "Content-Range: bytes */";
        head += std::to_string(status.size);
        head += "\r\n";
        append_header(head, "Content-Length", 0ull);
    } else if (code != 304) {
        append_header(head, "Content-Type", content_type_for(*file));
        if (code == 206)
            append_header(head, "Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.last) + "/" + std::to_string(status.size));
        append_header(head, "Content-Length", length);
    }
    end_head(head);

    if (!send_body) {
        co_await connection.write(head);
        co_return;
    }
    if (content) {
        co_await connection.write(head, std::string_view(*content).substr(first, length));
        co_return;
    }
    if (length <= file_piece) {
        // One piece: read it and send it together with the head.
        std::string& body = connection.body_buffer();
        body.resize(static_cast<std::size_t>(length));
        std::size_t got = 0;
        try {
            while (got < length) {
                std::size_t n = input->read_at(first + got, body.data() + got, body.size() - got);
                if (n == 0) break;
                got += n;
            }
        } catch (const std::exception&) {
        }
        body.resize(got);
        // A file that shrank meanwhile cannot fill the promised length: the connection ends after it.
        if (got < length) connection.close_after_answer();
        co_await connection.write(head, body);
        co_return;
    }
    if (co_await connection.write(head)) co_await connection.send_file(*input, first, length);
}

}  // namespace web::detail
