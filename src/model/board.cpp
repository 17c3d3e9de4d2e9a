#include "model/board.hpp"

namespace tv {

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
