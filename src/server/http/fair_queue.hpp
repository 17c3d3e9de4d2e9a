// A queue that takes its items in turns by key: the front item of each key
// that has any, one key after the other, so that a key with many items
// waiting delays itself, not the others. Within a key, items keep their
// order; a key whose front item may not be taken now is passed over and
// keeps its place. Not locked: its owner guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tv::server {

template <class T>
class FairQueue {
public:
    void push(const std::string& key, T item) {
        auto [it, added] = waiting_.try_emplace(key);
        if (it->second.empty()) turns_.push_back(key);
        it->second.push_back(std::move(item));
        ++size_;
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The next item in turn; nothing when the queue is empty.
    std::optional<T> pop() {
        return pop_first([](const T&) { return true; });
    }
    // Whether `may` takes the front item of some key.
    template <class May>
    bool any_front(May&& may) const {
        for (const auto& [key, items] : waiting_)
            if (may(items.front())) return true;  // no key is kept without items
        return false;
    }
    // The front item of the first key in turn whose front item `may` take
    // (a key passed over keeps its place); nothing when none may.
    template <class May>
    std::optional<T> pop_first(May&& may) {
        for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
            // A key in turns_ always has items; the check keeps the compiler
            // from assuming otherwise.
            auto it = waiting_.find(*turn);
            if (it == waiting_.end() || it->second.empty() || !may(it->second.front())) continue;
            std::string key = std::move(*turn);
            turns_.erase(turn);
            T item = std::move(it->second.front());
            it->second.pop_front();
            --size_;
            if (it->second.empty()) waiting_.erase(it);
            else turns_.push_back(std::move(key));
            return item;
        }
        return std::nullopt;
    }

private:
    std::unordered_map<std::string, std::deque<T>> waiting_;
    std::deque<std::string> turns_;  // the keys with items, the next one first
    std::size_t size_ = 0;
};

}  // namespace tv::server
