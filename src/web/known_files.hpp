#pragma once
// What the static-file service knows of the files it served, by path: each file's status when it
// was read, its Etag and, for a small file, its content. Bounded in entries and in bytes (paths,
// Etags and contents): the least recently used entries go first, so no run of requests for ever
// new paths grows it without end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web::detail {

struct KnownFile {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t device_id = 0;
    std::uint64_t file_id = 0;
    std::optional<std::string> etag;              // none when the file could not be read
    std::shared_ptr<const std::string> content;  // small files only
};

class KnownFiles {
public:
    using Path = std::filesystem::path::string_type;

    struct Limits {
        std::size_t entries = 4096;
        std::size_t bytes = 8 * 1024 * 1024;
    };

    KnownFiles() = default;
    explicit KnownFiles(Limits limits) : limits_(limits) {}
    KnownFiles(const KnownFiles&) = delete;
    KnownFiles& operator=(const KnownFiles&) = delete;

    // The entry of `path`, now the most recently used; nullptr when there is none.
    const KnownFile* find(const Path& path);

    // Keeps `file` as the entry of `path` (replacing any), the most recently used, then lets the
    // least recently used others go until the limits hold again. The new entry itself stays even
    // when it alone is over the byte limit, until the next one comes.
    const KnownFile& put(const Path& path, KnownFile file);

    std::size_t entries() const { return order_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry {
        Path path;
        KnownFile file;
        std::size_t bytes = 0;
    };
    using Order = std::list<Entry>;  // most recently used first
    using Key = std::basic_string_view<Path::value_type>;

    void remove(Order::iterator entry);

    Limits limits_;
    Order order_;
    std::unordered_map<Key, Order::iterator> index_;  // keys view the entries' own paths
    std::size_t bytes_ = 0;
};

}  // namespace web::detail
