#pragma once
// A table from text key to a connection held weakly, keeping the keys in insertion order.
//
// - set(key, c) on a key without a live entry adds it at the end; on a key with a live entry it
//   replaces the connection in that entry's place.
// - move_to_end(key) takes the entry out and puts it back at the end.
// - An entry whose connection is gone counts as absent: find() does not return it, snapshot()
//   passes over it, and both drop it. Lapsed entries that nobody looks at are swept now and then,
//   so the table never grows with dead connections.

#include <algorithm>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace chat {

template <class Connection>
class WeakTable {
public:
    using Pointer = std::shared_ptr<Connection>;

    // The live connection under `key`, or nullptr.
    Pointer find(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        Pointer live = it->second->connection.lock();
        if (!live) erase(it);
        return live;
    }

    void set(const std::string& key, const Pointer& connection) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            if (!it->second->connection.expired()) {
                it->second->connection = connection;
                return;
            }
            erase(it);
        }
        order_.push_back(Node{key, connection});
        index_.emplace(key, std::prev(order_.end()));
        if (index_.size() >= sweep_at_) sweep();
    }

    // Removes the entry of `key` when it holds exactly `connection`; returns whether it did.
    bool erase_if_holds(const std::string& key, const Connection* connection) {
        auto it = index_.find(key);
        if (it == index_.end() || it->second->connection.lock().get() != connection) return false;
        erase(it);
        return true;
    }

    // Puts the entry of `key` last in the order; returns false when there is no live entry.
    bool move_to_end(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        if (it->second->connection.expired()) {
            erase(it);
            return false;
        }
        order_.splice(order_.end(), order_, it->second);
        return true;
    }

    // The live entries in order, as strong references.
    std::vector<std::pair<std::string, Pointer>> snapshot() {
        std::vector<std::pair<std::string, Pointer>> live;
        live.reserve(order_.size());
        for (auto node = order_.begin(); node != order_.end();) {
            if (Pointer c = node->connection.lock()) {
                live.emplace_back(node->key, std::move(c));
                ++node;
            } else {
                index_.erase(node->key);
                node = order_.erase(node);
            }
        }
        return live;
    }

    // Entries held, lapsed ones not yet swept included.
    std::size_t size() const { return index_.size(); }

private:
    struct Node {
        std::string key;
        std::weak_ptr<Connection> connection;
    };
    using Index = std::unordered_map<std::string, typename std::list<Node>::iterator>;

    void erase(typename Index::iterator it) {
        order_.erase(it->second);
        index_.erase(it);
    }

    void sweep() {
        for (auto node = order_.begin(); node != order_.end();) {
            if (node->connection.expired()) {
                index_.erase(node->key);
                node = order_.erase(node);
            } else {
                ++node;
            }
        }
        sweep_at_ = std::max<std::size_t>(min_sweep, 2 * index_.size());
    }

    static constexpr std::size_t min_sweep = 64;
    std::list<Node> order_;
    Index index_;
    std::size_t sweep_at_ = min_sweep;
};

}  // namespace chat
