#include "main/claim_member.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tv {

void claim_local_member(Board& board, std::int64_t user_id, std::string_view user_name) {
    const std::string cloud_id = "u" + std::to_string(user_id);
    if (find_by_id(board.members, cloud_id)) return;
    auto you = std::find_if(board.members.begin(), board.members.end(),
                            [](const Member& m) { return m.name == "You"; });
    if (you == board.members.end()) {
        ensure_member(board, cloud_id, user_name);
        return;
    }
    const std::string old_id = std::exchange(you->id, cloud_id);
    you->name = std::string(user_name);
    for (std::size_t i = 0; i < board.cards.size(); ++i) {
        const Card& read = std::as_const(board.cards)[i];
        const bool mentions = std::find(read.member_ids.begin(), read.member_ids.end(), old_id) != read.member_ids.end() ||
                              std::any_of(read.comments.begin(), read.comments.end(),
                                          [&](const Comment& comment) { return comment.author_id == old_id; });
        if (!mentions) continue;
        Card& card = board.cards[i];
        std::replace(card.member_ids.begin(), card.member_ids.end(), old_id, cloud_id);
        for (Comment& comment : card.comments)
            if (comment.author_id == old_id) comment.author_id = cloud_id;
    }
}

}  // namespace tv
