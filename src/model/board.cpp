#include "model/board.hpp"

#include <algorithm>

namespace tv {

void CardList::move(std::size_t from, std::size_t to) {
    if (from < to)
        std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(from), slots_.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                    slots_.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    else if (to < from)
        std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(to), slots_.begin() + static_cast<std::ptrdiff_t>(from),
                    slots_.begin() + static_cast<std::ptrdiff_t>(from) + 1);
}

bool CardList::operator==(const CardList& other) const {
    return std::equal(slots_.begin(), slots_.end(), other.slots_.begin(), other.slots_.end(),
                      [](const Slot& a, const Slot& b) { return a == b || *a == *b; });
}

std::vector<KindDef> make_default_kinds() {
    return {
        KindDef{"add", "Add", "Added", "#3ecf8e"},
        KindDef{"fix", "Fix", "Fixed", "#f87171"},
        KindDef{"update", "Update", "Updated", "#60a5fa"},
    };
}

void ensure_member(Board& board, std::string_view id, std::string_view name) {
    if (find_by_id(board.members, id)) return;
    const auto color = member_palette[board.members.size() % member_palette.size()];
    board.members.push_back(Member{std::string(id), std::string(name), std::string(color)});
}

}  // namespace tv
