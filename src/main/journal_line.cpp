/*
 * Builds, reads and recognises journal lines. journal_changes pairs each board in the current
 * content with its earlier position by id. write_journal_line then writes the ids in order, new
 * boards whole, and each changed board as a cardless head plus card pieces against its earlier
 * value. The meta, orgs and dirty members follow as the cache file writes them. Marker lines that
 * name a folded-in file are built and parsed by the folded helpers.
 */
#include "main/journal_line.hpp"

#include <unordered_map>

#include "main/card_runs.hpp"
#include "model/board_json.hpp"
#include "model/json/read.hpp"
#include "model/json/write.hpp"

namespace tv::json {

// base is optional, and n and edits are defaulted, which fits the older lines that have no hash,
// number or edits.
TV_JSON_RECORD(CardPiece, "struct CardPiece", optional("at", &CardPiece::at), defaulted("count", &CardPiece::count),
               optional("card", &CardPiece::card));
TV_JSON_RECORD(BoardEdit, "struct BoardEdit", required("from", &BoardEdit::from), required("board", &BoardEdit::board),
               required("cards", &BoardEdit::cards));
TV_JSON_RECORD(JournalLine, "struct JournalLine", optional("base", &JournalLine::base),
               defaulted("n", &JournalLine::n), required("user_id", &JournalLine::user_id),
               required("boards", &JournalLine::boards), required("changed", &JournalLine::changed),
               defaulted("edits", &JournalLine::edits), required("meta", &JournalLine::meta),
               required("orgs", &JournalLine::orgs), required("dirty", &JournalLine::dirty));


}  // namespace tv::json

namespace tv {
namespace {

// How a marker line starts; the new file's hash and `"}` follow.
constexpr std::string_view kFoldedMark = "{\"folded\":\"";

// A board's members other than its cards, as a board with none.
void write_board_head(json::CompactWriter& w, const Board& board) {
    w.begin_object();
    // Walks Board's record fields so the head has every member a whole board has, with cards
    // written as an empty array.
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                w.key(f.name);
                if (f.name == "cards") {
                    w.begin_array();
                    w.end_array();
                } else {
                    w.value(board.*(f.member));
                }
            };
            (one(field), ...);
        },
        json::Record<Board>::fields);
    w.end_object();
}

}  // namespace

JournalChanges journal_changes(const CacheContent& content, const CacheContent& since) {
    std::unordered_map<std::string_view, std::size_t> before;
    // If an id repeats, emplace keeps its first position.
    for (std::size_t i = 0; i < since.boards.size(); ++i) before.emplace(since.boards[i].id, i);
    JournalChanges changes;
    for (std::size_t i = 0; i < content.boards.size(); ++i) {
        auto old = before.find(content.boards[i].id);
        if (old == before.end()) {
            changes.whole.push_back(i);
        } else if (!content.boards.shares(i, since.boards, old->second)) {
            changes.edited.emplace_back(i, old->second);
        }
    }
    return changes;
}

void write_journal_line(std::string& out, const JournalLineOf& line) {
    const CacheContent& content = line.content;
    const auto& given_by = line.numbers.given;
    {
        json::CompactWriter w(out);
        w.begin_object();
        w.key("base");
        w.value(line.base);
        w.key("n");
        w.value(static_cast<std::int64_t>(line.n));
        w.key("user_id");
        w.value(content.user_id);
        w.key("boards");
        w.begin_array();
        for (const Board& board : content.boards) w.value(board.id);
        w.end_array();
        w.key("changed");
        w.begin_array();
        for (std::size_t i : line.changes.whole) w.value(content.boards[i]);
        w.end_array();
        w.key("edits");
        w.begin_array();
        for (const auto& [now, was] : line.changes.edited) {
            const Board& board = content.boards[now];
            auto given = given_by.find(board.id);
            w.begin_object();
            w.key("from");
            // 0 when no earlier line gave this board its value, so the pieces refer to the board
            // as it is in the file.
            w.value(static_cast<std::int64_t>(given == given_by.end() ? 0 : given->second));
            w.key("board");
            write_board_head(w, board);
            w.key("cards");
            w.begin_array();
            // A run of earlier cards is written as its start and count; any other card is written
            // whole.
            for_each_card_piece(
                line.since.boards[was].cards, board.cards,
                [&](std::size_t start, std::size_t count) {
                    w.begin_object();
                    w.key("at");
                    w.value(static_cast<std::int64_t>(start));
                    w.key("count");
                    w.value(static_cast<std::int64_t>(count));
                    w.end_object();
                },
                [&](const Card& card) {
                    w.begin_object();
                    w.key("card");
                    w.value(card);
                    w.end_object();
                });
            w.end_array();
            w.end_object();
        }
        w.end_array();
        write_cache_rest(w, content);
        w.end_object();
    }
    // Appended after the writer's scope closes, so it follows the finished object.
    out += '\n';
}

Result<JournalLine> read_journal_line(std::string_view text) { return json::read_text<JournalLine>(text); }

std::string folded_line(std::string_view hash) {
    return std::string(kFoldedMark) + std::string(hash) + "\"}\n";
}

std::optional<std::string> folded_hash(std::string_view line) {
    if (!line.starts_with(kFoldedMark) || !line.ends_with("\"}")) return std::nullopt;
    // For {"folded":"ab"} (15 characters), the 11-character mark and the 2 closing characters
    // leave substr(11, 2), which is ab.
    return std::string(line.substr(kFoldedMark.size(), line.size() - kFoldedMark.size() - 2));
}

bool names_folded_into(std::string_view text, std::string_view hash) {
    const std::string line = folded_line(hash);
    // `line` ends with the quote, brace and line break, so hash ab never matches the marker for
    // abc.
    return text.starts_with(line) || text.find("\n" + line) != std::string_view::npos;
}

}  // namespace tv
