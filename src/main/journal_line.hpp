// The journal's line format. A line is one compact JSON object and a line
// break; a whole write marks the journals it folds in with a line of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/cache_store.hpp"

namespace tv {

// A piece of a changed board's cards: `count` cards of the board's earlier
// value from position `at`, or one card given whole.
struct CardPiece {
    std::optional<std::int64_t> at;
    std::int64_t count = 0;
    std::optional<Card> card;
};

// A board changed in place: its members other than the cards whole (`board`,
// with no cards), and its cards as pieces of the value it had after line
// `from` of the same base (0: the value in the file).
struct BoardEdit {
    std::int64_t from = 0;
    Board board;
    std::vector<CardPiece> cards;
};

// One journal line: the hash of the file it extends, its number among the
// lines on that base (1, 2, ...), the board ids in order, the boards that
// changed since the line before (new ones whole, the others as edits), and
// the rest of the state as it now is. Lines written by earlier versions have
// no hash, number or edits: they apply to the file of their user, as those
// versions replayed them.
struct JournalLine {
    std::optional<std::string> base;
    std::int64_t n = 0;
    std::int64_t user_id = 0;
    std::vector<std::string> boards;
    std::vector<Board> changed;
    std::vector<BoardEdit> edits;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    std::vector<DirtyBoard> dirty;
};

// The boards of `content` that changed since `since`: new ones, to go
// whole, and changed ones, to go as edits of their earlier value.
struct JournalChanges {
    std::vector<std::size_t> whole;                           // positions in `content`
    std::vector<std::pair<std::size_t, std::size_t>> edited;  // (position now, position before)
};
JournalChanges journal_changes(const CacheContent& content, const CacheContent& since);

// What one line says: `content` after `since`, the `n`th line on `base`.
struct JournalLineOf {
    const std::string& base;
    std::uint64_t n;
    const CacheContent& content;
    const CacheContent& since;
    const JournalChanges& changes;
    const CacheStore::LineNumbers& numbers;  // the lines that gave the boards their values before it
};
// Appends the line, its line break included.
void write_journal_line(std::string& out, const JournalLineOf& line);

// One line without its line break.
Result<JournalLine> read_journal_line(std::string_view text);

// The line a whole write appends to the newest journal it folds in, before the
// file is replaced: {"folded":"<hash of the new file>"}. Journals up to one
// whose marker names the file on disk hold nothing the file does not.
std::string folded_line(std::string_view hash);
// The hash a marker line (without its line break) names.
std::optional<std::string> folded_hash(std::string_view line);
// Whether `text` (a journal file) holds the marker of the file with `hash`.
bool names_folded_into(std::string_view text, std::string_view hash);

// The members after the boards, the same in the file and in a line.
template <typename Writer>
void write_cache_rest(Writer& w, const CacheContent& content) {
    w.key("meta");
    w.value(content.meta);
    w.key("orgs");
    w.value(content.orgs);
    w.key("dirty");
    w.value(content.dirty);
}

}  // namespace tv
