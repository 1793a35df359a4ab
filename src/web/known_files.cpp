/*
 * A least-recently-used cache: a list keeps the entries in order of use and a hash index finds
 * them by path. List nodes stay where they are in memory, so the index can hold iterators and
 * views of their paths.
 */
#include "web/known_files.hpp"

namespace web::detail {

namespace {

// What one entry holds, its bookkeeping (list node, index slot) counted roughly.
std::size_t entry_bytes(const KnownFiles::Path& path, const KnownFile& file) {
    constexpr std::size_t bookkeeping = 128;
    return bookkeeping + path.size() * sizeof(KnownFiles::Path::value_type) + (file.etag ? file.etag->size() : 0) +
           (file.content ? file.content->size() : 0);
}

}  // namespace

const KnownFile* KnownFiles::find(const Path& path) {
    const auto found = index_.find(Key(path));
    if (found == index_.end()) return nullptr;
    // Relinks the node without copying, so the index stays valid.
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->file;
}

const KnownFile& KnownFiles::put(const Path& path, KnownFile file) {
    if (const auto found = index_.find(Key(path)); found != index_.end()) remove(found->second);
    const std::size_t bytes = entry_bytes(path, file);
    order_.push_front(Entry{path, std::move(file), bytes});
    // Views the stored path, as the caller's may not outlive this call.
    index_.emplace(Key(order_.front().path), order_.begin());
    bytes_ += bytes;
    while (order_.size() > 1 && (order_.size() > limits_.entries || bytes_ > limits_.bytes))
        remove(std::prev(order_.end()));
    return order_.front().file;
}

void KnownFiles::remove(Order::iterator entry) {
    bytes_ -= entry->bytes;
    // Goes before the list erase, which frees the path that the key views.
    index_.erase(Key(entry->path));
    order_.erase(entry);
}

}  // namespace web::detail
