// One function per kind of edit that works on a single board, overloaded on the
// kind so that apply_to_board dispatches to them with one visit. Board-level
// edits live in board_edits.cpp, card edits in card_edits.cpp.
#pragma once

#include "actions/action.hpp"
#include "actions/apply.hpp"
#include "model/board.hpp"
#include "model/result.hpp"

namespace tv::edits {

// Board, member, tag, list, card-type and rule edits.
Result<void> apply_kind(Board& board, action::SetBoardBackground&& a, const ActionContext& context);
Result<void> apply_kind(Board& board, action::RenameBoard&& a);
Result<void> apply_kind(Board& board, action::SetBoardColor&& a);
Result<void> apply_kind(Board& board, action::AddMember&& a);
Result<void> apply_kind(Board& board, action::UpdateMember&& a);
Result<void> apply_kind(Board& board, action::RemoveMember&& a);
Result<void> apply_kind(Board& board, action::AddTag&& a);
Result<void> apply_kind(Board& board, action::UpdateTag&& a);
Result<void> apply_kind(Board& board, action::DeleteTag&& a);
Result<void> apply_kind(Board& board, action::AddList&& a);
Result<void> apply_kind(Board& board, action::RenameList&& a);
Result<void> apply_kind(Board& board, action::SetListColor&& a);
Result<void> apply_kind(Board& board, action::SetListSort&& a);
Result<void> apply_kind(Board& board, action::MoveList&& a);
Result<void> apply_kind(Board& board, action::ArchiveList&& a);
Result<void> apply_kind(Board& board, action::RestoreList&& a);
Result<void> apply_kind(Board& board, action::DeleteList&& a);
Result<void> apply_kind(Board& board, action::AddKind&& a);
Result<void> apply_kind(Board& board, action::UpdateKind&& a);
Result<void> apply_kind(Board& board, action::DeleteKind&& a);
Result<void> apply_kind(Board& board, action::SaveRule&& a);
Result<void> apply_kind(Board& board, action::DeleteRule&& a);
Result<void> apply_kind(Board& board, action::SetRuleEnabled&& a);

// Card, checklist and comment edits.
Result<void> apply_kind(Board& board, action::AddCard&& a);
Result<void> apply_kind(Board& board, action::SetTitle&& a);
Result<void> apply_kind(Board& board, action::SetDescription&& a);
Result<void> apply_kind(Board& board, action::MoveCard&& a);
Result<void> apply_kind(Board& board, action::ToggleTag&& a);
Result<void> apply_kind(Board& board, action::ToggleMember&& a);
Result<void> apply_kind(Board& board, action::SetDates&& a);
Result<void> apply_kind(Board& board, action::SetComplete&& a);
Result<void> apply_kind(Board& board, action::SetPriority&& a);
Result<void> apply_kind(Board& board, action::SetKind&& a);
Result<void> apply_kind(Board& board, action::ArchiveCard&& a);
Result<void> apply_kind(Board& board, action::RestoreCard&& a);
Result<void> apply_kind(Board& board, action::DeleteCard&& a);
Result<void> apply_kind(Board& board, action::DuplicateCard&& a);
Result<void> apply_kind(Board& board, action::AddChecklist&& a);
Result<void> apply_kind(Board& board, action::RenameChecklist&& a);
Result<void> apply_kind(Board& board, action::DeleteChecklist&& a);
Result<void> apply_kind(Board& board, action::AddCheckItem&& a);
Result<void> apply_kind(Board& board, action::EditCheckItem&& a);
Result<void> apply_kind(Board& board, action::ToggleCheckItem&& a);
Result<void> apply_kind(Board& board, action::DeleteCheckItem&& a);
Result<void> apply_kind(Board& board, action::AddComment&& a);
Result<void> apply_kind(Board& board, action::DeleteComment&& a);

}  // namespace tv::edits
