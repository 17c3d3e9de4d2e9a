#include "server/http/make_room.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace tv::server::transport {

namespace {

struct Group {
    std::size_t held = 0;     // by its holders given
    std::size_t counted = 0;  // by the pool
    std::size_t size() const { return std::max(held, counted); }
    const Holder* stillest = nullptr;  // of those a worker does not have
};

// Whether `a` is ended before `b`: it moves less.
bool stiller(const Holder& a, const Holder& b) {
    if (a.progress != b.progress) return a.progress < b.progress;
    if (a.progress == Progress::Moving && a.rate != b.rate) return a.rate < b.rate;
    return a.id < b.id;
}

}  // namespace

std::optional<std::uint64_t> choose_to_end(std::span<const Holder> holders, const Newcomer& newcomer,
                                           std::size_t signed_in_share) {
    // Anonymous groups (false) come first in the map's order.
    using Key = std::pair<bool, std::string_view>;
    std::map<Key, Group> groups;
    for (const Holder& h : holders) {
        Group& group = groups[Key{h.signed_in, h.group}];
        group.held += h.held;
        group.counted = std::max(group.counted, h.group_held);
        if (!h.with_worker && (group.stillest == nullptr || stiller(h, *group.stillest))) group.stillest = &h;
    }
    const Key own{newcomer.signed_in, newcomer.group};
    std::size_t mine = newcomer.held;
    if (auto it = groups.find(own); it != groups.end()) mine = std::max(mine, it->second.size());
    mine += newcomer.wants;
    const Group* chosen = nullptr;
    for (const auto& [key, group] : groups) {
        if (key == own || group.stillest == nullptr || group.size() <= mine) continue;
        if (key.first && !newcomer.signed_in && group.size() <= signed_in_share) continue;
        if (chosen == nullptr || group.size() > chosen->size()) chosen = &group;
    }
    if (chosen == nullptr) return std::nullopt;
    return chosen->stillest->id;
}

std::string GroupCounts::key(bool signed_in, std::string_view group) {
    std::string k(1, signed_in ? 'a' : 'c');
    k += group;
    return k;
}

std::size_t GroupCounts::of(bool signed_in, std::string_view group) const {
    auto it = counts_.find(key(signed_in, group));
    return it == counts_.end() ? 0 : it->second;
}

void GroupCounts::change(bool signed_in, std::string_view group, bool up) {
    std::string k = key(signed_in, group);
    auto it = counts_.find(k);
    const std::size_t was = it == counts_.end() ? 0 : it->second;
    if (!up && was == 0) return;  // not counted: nothing to take away
    const std::size_t now = up ? was + 1 : was - 1;
    if (was > 0) --holding_[was];
    if (now >= holding_.size()) holding_.resize(now + 1, 0);
    if (now > 0) ++holding_[now];
    if (now == 0) counts_.erase(it);
    else if (it == counts_.end()) counts_.emplace(std::move(k), now);
    else it->second = now;
    most_ = std::max(most_, now);
    // A group that held the most and gave one up holds the most but one.
    while (most_ > 0 && holding_[most_] == 0) --most_;
}

}  // namespace tv::server::transport
