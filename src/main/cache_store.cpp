#include "main/cache_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <future>
#include <iostream>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "main/journal_line.hpp"
#include "model/board_json.hpp"
#include "model/json/read_streamed.hpp"
#include "model/json/write.hpp"

namespace tv {
namespace {

constexpr std::string_view kJournalPrefix = "cloud-cache.journal-";
constexpr std::string_view kLockName = "cloud-cache.lock";
constexpr std::string_view kCompactionName = "cloud-cache.json.compact";
constexpr std::uint64_t kAllJournals = std::numeric_limits<std::uint64_t>::max();
// Journals moved aside are kept this many, and no longer than this.
constexpr std::size_t kKeepAside = 10;
constexpr auto kAsideAge = std::chrono::hours(24 * 30);

// A journal this store moved aside, at the local time in its name.
struct AsideFile {
    std::time_t at = 0;
    int n = 1;
    fs::path path;
    bool operator<(const AsideFile& o) const { return std::tie(at, n, path) < std::tie(o.at, o.n, o.path); }
};

std::vector<AsideFile> list_journals_aside(const fs::path& dir) {
    std::vector<AsideFile> found;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        const auto name = AsideName::read(file);
        if (!name || !name->journal) continue;
        if (const auto at = name->stamp.when()) found.push_back({*at, name->stamp.n, dir / file});
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The number of a journal file's name: "cloud-cache.journal-<n>" from `digits` on.
std::optional<std::uint64_t> journal_number(std::string_view digits) {
    std::uint64_t generation = 0;
    const auto [end_of_number, error] = std::from_chars(digits.data(), digits.data() + digits.size(), generation);
    if (digits.empty() || error != std::errc() || end_of_number != digits.data() + digits.size()) return std::nullopt;
    return generation;
}

fs::path journal_path(const fs::path& dir, std::uint64_t generation) {
    return dir / (std::string(kJournalPrefix) + std::to_string(generation));
}

// The journal files of `dir` by generation, oldest first.
std::vector<std::pair<std::uint64_t, fs::path>> list_journals(const fs::path& dir) {
    std::vector<std::pair<std::uint64_t, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kJournalPrefix)) continue;
        const auto generation = journal_number(std::string_view(name).substr(kJournalPrefix.size()));
        if (generation) found.emplace_back(*generation, dir / name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

template <typename Boards, typename Id>
bool has_unique_ids(const Boards& boards, Id id_of) {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < boards.size(); ++i)
        if (!seen.insert(id_of(boards, i)).second) return false;
    return true;
}

bool has_unique_ids(const std::vector<Board>& boards) {
    return has_unique_ids(boards, [](const auto& b, std::size_t i) -> std::string_view { return b[i].id; });
}
bool has_unique_ids(const BoardSet& boards) {
    return has_unique_ids(boards, [](const auto& b, std::size_t i) -> std::string_view { return b[i].id; });
}

struct Loaded {
    std::vector<Board> boards;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    std::vector<DirtyBoard> dirty;
    CacheStore::LineNumbers numbers;  // of the lines applied
};

// The board an edit describes, built on `old`; nothing when a piece names
// cards `old` does not have.
std::optional<Board> apply_edit(const Board& old, BoardEdit& edit) {
    Board next = std::move(edit.board);
    next.cards.clear();
    for (CardPiece& piece : edit.cards) {
        if (piece.card) {
            next.cards.push_back(std::move(*piece.card));
            continue;
        }
        if (!piece.at || *piece.at < 0 || piece.count < 0 ||
            static_cast<std::uint64_t>(*piece.at) + static_cast<std::uint64_t>(piece.count) > old.cards.size())
            return std::nullopt;
        const auto from = old.cards.begin() + *piece.at;
        next.cards.insert(next.cards.end(), from, from + piece.count);
    }
    return next;
}

// Brings `state` to what `line` describes: its boards in its order, each
// either carried by the line, rebuilt from an edit of the value `state` has,
// or kept from `state`. An edit of a value `state` does not have (its line
// was damaged) keeps the board as it is; answers false then.
bool apply_line(Loaded& state, JournalLine line) {
    std::unordered_map<std::string_view, std::size_t> kept;
    for (std::size_t i = 0; i < state.boards.size(); ++i) kept.emplace(state.boards[i].id, i);
    std::unordered_map<std::string_view, std::size_t> carried;
    for (std::size_t i = 0; i < line.changed.size(); ++i) carried.emplace(line.changed[i].id, i);
    std::unordered_map<std::string_view, std::size_t> edited;
    for (std::size_t i = 0; i < line.edits.size(); ++i) edited.emplace(line.edits[i].board.id, i);
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(line.n, 0));
    bool whole = true;
    std::vector<Board> next;
    next.reserve(line.boards.size());
    std::unordered_set<std::string_view> placed;
    for (const std::string& id : line.boards) {
        if (!placed.insert(id).second) continue;
        auto old = kept.find(id);
        if (auto it = carried.find(id); it != carried.end()) {
            next.push_back(std::move(line.changed[it->second]));
            state.numbers.given[id] = n;
        } else if (auto edit = edited.find(id); edit != edited.end()) {
            BoardEdit& change = line.edits[edit->second];
            auto given = state.numbers.given.find(id);
            const std::uint64_t had = given == state.numbers.given.end() ? 0 : given->second;
            std::optional<Board> built;
            if (old != kept.end() && change.from >= 0 && static_cast<std::uint64_t>(change.from) == had)
                built = apply_edit(state.boards[old->second], change);
            if (built) {
                next.push_back(std::move(*built));
                state.numbers.given[id] = n;
            } else {
                whole = false;
                if (old != kept.end()) next.push_back(std::move(state.boards[old->second]));
            }
        } else if (old != kept.end()) {
            next.push_back(std::move(state.boards[old->second]));
        }
    }
    state.boards = std::move(next);
    state.meta = std::move(line.meta);
    state.orgs = std::move(line.orgs);
    state.dirty = std::move(line.dirty);
    state.numbers.last = std::max(state.numbers.last, n);
    return whole;
}

// What replaying one journal file found.
struct Replayed {
    std::size_t applied = 0;
    std::size_t damaged = 0;  // whole lines that do not read
    std::size_t foreign = 0;  // lines on another base
    std::size_t carried = 0;  // of those, lines on a file a marker named that never came
};

// Applies the whole lines of one journal file that extend the file with hash
// `base`. A damaged line is skipped alone; a torn last line (no line end) too.
// `folded` gathers the files that markers name: lines on one of them that is
// not the file were carried to a compacted file whose rename never reached
// the disk, and the lines they carried apply here on the file's own base.
Replayed replay(Loaded& state, std::string_view text, std::int64_t user_id, std::string_view base,
                std::unordered_set<std::string>& folded) {
    Replayed found;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;
        const std::string_view whole = text.substr(at, end - at);
        auto line = read_journal_line(whole);
        at = end + 1;
        if (!line) {
            if (auto named = folded_hash(whole))
                folded.emplace(*named);
            else
                ++found.damaged;
        } else if ((line->base && *line->base != base) || line->user_id != user_id) {
            ++found.foreign;
            if (line->base && line->user_id == user_id && folded.contains(*line->base)) ++found.carried;
        } else {
            if (!apply_line(state, std::move(line).value())) ++found.damaged;
            ++found.applied;
        }
    }
    return found;
}

}  // namespace

void write_cache_text(const CacheContent& content, std::string& out) {
    json::PrettyWriter w(out);
    w.begin_object();
    w.key("user_id");
    w.value(content.user_id);
    w.key("state");
    w.begin_object();
    w.key("boards");
    w.begin_array();
    for (const Board& board : content.boards) w.value(board);
    w.end_array();
    w.end_object();
    write_cache_rest(w, content);
    w.end_object();
}

std::string cache_text_hash(std::string_view text) {
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return std::string(hex);
}

std::optional<AsideName> AsideName::read(std::string_view name) {
    AsideName read;
    const std::string cache = std::string(CacheStore::kFileName) + ".";
    if (name.starts_with(cache)) {
        name.remove_prefix(cache.size());
    } else if (name.starts_with(kJournalPrefix)) {
        name.remove_prefix(kJournalPrefix.size());
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos || !(read.journal = journal_number(name.substr(0, dot)))) return std::nullopt;
        name.remove_prefix(dot + 1);
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < ValueNames<AsideReason>::names.size(); ++i) {
        const std::string_view reason = ValueNames<AsideReason>::names[i];
        if (!name.starts_with(reason)) continue;
        if (auto stamp = AsideStamp::read(name.substr(reason.size()))) {
            read.reason = static_cast<AsideReason>(i);
            read.stamp = *stamp;
            return read;
        }
    }
    return std::nullopt;
}

void CacheStore::forget() {
    base_ = {};
    journals_ = {};
    saved_ = {};
}

std::optional<CacheContent> CacheStore::load(std::int64_t user_id) {
    forget();
    survey_ = {true, {}, {}};
    const auto journals = list_journals(dir_);
    if (!journals.empty()) generation_ = std::max(generation_, journals.back().first);

    auto text = MappedFile::open(file());
    // The hash that journal lines name is taken while the text is parsed.
    std::future<std::string> hash_of_text;
    if (text) hash_of_text = std::async(std::launch::async, [bytes = text->text()] { return cache_text_hash(bytes); });
    std::optional<Cache> cache;
    if (text) {
        // Walked, not parsed whole first: the file is tens of megabytes and its
        // parse tree would be as large again.
        if (auto read = json::read_text_streamed<Cache>(text->text())) cache = std::move(read).value();
    }
    if (!cache || cache->user_id != user_id) {
        // Nothing here extends a file of this user's: whatever there is goes
        // aside before the first save writes the file.
        std::error_code ec;
        if (text || fs::exists(file(), ec)) survey_.aside.push_back({file(), cache ? AsideReason::OtherUser : AsideReason::Unreadable});
        for (const auto& [generation, path] : journals) survey_.aside.push_back({path, AsideReason::Stale});
        return std::nullopt;
    }

    const std::string hash = hash_of_text.get();
    text.reset();
    // Journals a whole write folded in before it could remove them.
    std::uint64_t held_up_to = 0;
    for (const auto& [generation, path] : journals)
        if (auto lines = MappedFile::open(path); lines && names_folded_into(lines->text(), hash))
            held_up_to = generation;
    Loaded state{std::move(cache->state.boards), std::move(cache->meta), std::move(cache->orgs),
                 std::move(cache->dirty), {}};
    cache.reset();
    std::unordered_set<std::string> folded;
    for (const auto& [generation, path] : journals) {
        if (generation <= held_up_to) {
            survey_.held.push_back(path);
            continue;
        }
        auto lines = MappedFile::open(path);
        if (!lines) {
            survey_.aside.push_back({path, AsideReason::Unreadable});
            continue;
        }
        const Replayed found = replay(state, lines->text(), user_id, hash, folded);
        base_.replayed = base_.replayed || found.applied > 0;
        if (found.damaged > 0) {
            survey_.aside.push_back({path, AsideReason::Damaged});
        } else if (found.applied == 0 && found.foreign > 0 && found.carried == found.foreign) {
            survey_.held.push_back(path);
            continue;
        } else if (found.applied == 0 && found.foreign > 0) {
            survey_.aside.push_back({path, AsideReason::Stale});
        }
        journals_.bytes += lines->text().size();
    }
    // Lines go on extending this file only while every journal is one of its
    // own; else the first save writes the whole file, moving the rest aside.
    if (survey_.aside.empty() && has_unique_ids(state.boards)) {
        base_.hash = hash;
        base_.numbers = std::move(state.numbers);
    }
    CacheContent content{user_id, BoardSet(std::move(state.boards)), std::move(state.meta), std::move(state.orgs),
                         std::move(state.dirty)};
    saved_ = content;
    return content;
}

Result<void> CacheStore::save(CacheContent content) {
    // The files on disk are learnt before any is replaced.
    if (!survey_.done) (void)load(content.user_id);
    remove_held();
    // Another user's state is never overwritten.
    if (saved_.user_id != 0 && content.user_id != saved_.user_id) TV_TRY(set_aside());
    const bool may_append = base_.hash && content.user_id == saved_.user_id &&
                            journals_.bytes < kJournalCeiling && has_unique_ids(content.boards) && may_journal();
    if (!may_append || !append(content, saved_, *base_.hash, base_.numbers)) TV_TRY(write_whole(content));
    saved_ = std::move(content);
    if (listener_) listener_(journals_.bytes);
    return success();
}

void CacheStore::remove() {
    ++epoch_;
    // Before anything is known of the folder, its files are nobody's to delete.
    if (!survey_.done) return;
    forget();
    // What was never this store's goes aside; what cannot be moved stays.
    std::vector<fs::path> kept;
    for (const Aside& aside : survey_.aside)
        if (!move_one(aside)) kept.push_back(aside.path);
    survey_.aside.clear();
    auto is_kept = [&](const fs::path& path) { return std::find(kept.begin(), kept.end(), path) != kept.end(); };
    if (!is_kept(file())) remove_file(file());
    for (const auto& [generation, path] : list_journals(dir_))
        if (!is_kept(path)) remove_file(path);
    sync_directory(dir_);
}

Result<void> CacheStore::set_aside() {
    if (!survey_.done) return success();
    ++epoch_;  // a compaction under way is stale now
    const CacheContent saved = std::exchange(saved_, {});
    forget();
    const bool file_is_mine =
        std::none_of(survey_.aside.begin(), survey_.aside.end(), [&](const Aside& a) { return a.path == file(); });
    // The state goes aside as one file, the journal folded in; when that
    // cannot be written, the file and journal go aside as they stand.
    bool folded = false;
    if (file_is_mine && saved.user_id != 0) {
        std::string text;
        write_cache_text(saved, text);
        folded = static_cast<bool>(write_file_atomic(file(), text));
    }
    if (file_is_mine) survey_.aside.push_back({file(), AsideReason::OtherUser});
    if (!folded)
        for (const auto& [generation, path] : list_journals(dir_)) survey_.aside.push_back({path, AsideReason::OtherUser});
    Result<void> moved = move_asides();
    if (folded && moved && may_journal()) drop_journals(kAllJournals);
    return moved;
}

bool CacheStore::may_journal() {
    if (!lock_) {
        UniqueFd fd(::open((dir_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // Another process on the same folder journals: this one writes whole files.
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd = UniqueFd();
        lock_ = std::move(fd);
    }
    return lock_->valid();
}

Result<void> CacheStore::open_journal() {
    const fs::path path = journal_path(dir_, generation_ + 1);
    journals_.open = {TV_TRY(create_new_file(path)), 0};
    ++generation_;
    sync_directory(dir_);
    return success();
}

Result<void> CacheStore::append(const CacheContent& content, const CacheContent& since, const std::string& base,
                               LineNumbers& numbers) {
    const std::uint64_t n = numbers.last + 1;
    const JournalChanges changes = journal_changes(content, since);
    text_.clear();
    write_journal_line(text_, {base, n, content, since, changes, numbers});

    if (!journals_.open.fd.valid()) TV_TRY(open_journal());
    OpenJournal& open = journals_.open;
    const fs::path path = journal_path(dir_, generation_);
    Result<void> written = write_all(open.fd.get(), text_, path);
    if (written) written = flush_data(open.fd.get(), path);
    if (!written) {
        // Take the partial line back; if that fails too, this file takes no
        // more lines (its torn last line is skipped when read).
        if (!truncate_file(open.fd.get(), open.bytes, path)) close_journal();
        return written;
    }
    open.bytes += text_.size();
    journals_.bytes += text_.size();
    numbers.last = n;
    for (std::size_t i : changes.whole) numbers.given[content.boards[i].id] = n;
    for (const auto& [now, was] : changes.edited) numbers.given[content.boards[now].id] = n;
    // A line as long as a few boards is rare; give such a buffer back.
    if (text_.capacity() > (std::size_t{8} << 20)) std::string().swap(text_);
    return success();
}

Result<void> CacheStore::move_one(const Aside& aside) {
    std::error_code ec;
    if (!fs::exists(aside.path, ec)) return success();
    const fs::path moved = TV_TRY(move_aside(aside.path, value_name(aside.reason)));
    if (aside.reason != AsideReason::OtherUser) set_aside_.push_back(moved);
    std::cerr << "tavrello: moved " << aside.path.filename().string() << " (" << value_name(aside.reason) << ") aside to "
              << moved.filename().string() << "\n";
    return success();
}

Result<void> CacheStore::move_asides() {
    while (!survey_.aside.empty()) {
        TV_TRY(move_one(survey_.aside.back()));
        survey_.aside.pop_back();
    }
    prune_aside();
    return success();
}

bool CacheStore::holds_unread() const {
    return std::any_of(survey_.aside.begin(), survey_.aside.end(), [](const Aside& a) { return a.reason != AsideReason::OtherUser; });
}

void CacheStore::remove_held() {
    if (survey_.held.empty() || !may_journal()) return;
    // Unflushed: a crash brings them back to be removed again.
    for (const fs::path& path : survey_.held) remove_file(path);
    survey_.held.clear();
}

void CacheStore::prune_aside() {
    const std::vector<AsideFile> aside = list_journals_aside(dir_);
    const std::time_t now = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock().now()));
    for (std::size_t i = 0; i < aside.size(); ++i) {
        const bool beyond = aside.size() - i > kKeepAside;
        const bool old = now - aside[i].at > std::chrono::duration_cast<std::chrono::seconds>(kAsideAge).count();
        if (!beyond && !old) continue;
        remove_file(aside[i].path);
        std::cerr << "tavrello: removed " << aside[i].path.filename().string()
                  << (old ? ", set aside more than 30 days ago\n" : ", beyond the newest 10 set aside\n");
    }
}

Result<void> CacheStore::mark_folded(std::uint64_t up_to, std::string_view hash) {
    const auto journals = list_journals(dir_);
    auto newest = std::find_if(journals.rbegin(), journals.rend(), [&](const auto& j) { return j.first <= up_to; });
    if (newest == journals.rend()) return success();
    // The open journal takes no line after the marker.
    if (newest->first == generation_) close_journal();
    const fs::path& path = newest->second;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    UniqueFd fd = TV_TRY(open_for_append(path));
    Result<void> written = write_all(fd.get(), folded_line(hash), path);
    if (written) written = flush_data(fd.get(), path);
    // A marker that did not reach the disk is taken back, so that no later
    // marker is appended to a torn one.
    if (!written && !ec) (void)truncate_file(fd.get(), size, path);
    return written;
}

Result<void> CacheStore::write_whole(const CacheContent& content) {
    TV_TRY(move_asides());
    std::string text;
    write_cache_text(content, text);
    const std::string hash = cache_text_hash(text);
    // Every journal left is on an older base: this file supersedes it.
    // Without the marker a crash before the removal sets the journals aside
    // instead: nothing is lost, so a failure here stops nothing.
    if (may_journal()) (void)mark_folded(kAllJournals, hash);
    TV_TRY(write_file_atomic(file(), text));
    ++epoch_;
    if (may_journal()) drop_journals(kAllJournals);
    base_ = {};
    if (has_unique_ids(content.boards)) base_.hash = hash;
    return success();
}

void CacheStore::drop_journals(std::uint64_t up_to) {
    if (generation_ <= up_to) close_journal();
    bool removed = false;
    for (const auto& [generation, path] : list_journals(dir_)) {
        if (generation > up_to) continue;
        remove_file(path);
        removed = true;
    }
    if (removed) sync_directory(dir_);
    journals_.bytes = journals_.open.fd.valid() ? journals_.open.bytes : 0;
}

std::optional<CacheStore::Compaction> CacheStore::begin_compaction() {
    if (!base_.hash || journals_.bytes == 0 || !may_journal()) return std::nullopt;
    // Lines from now on go to a new file, which this compaction leaves alone.
    close_journal();
    return Compaction{saved_, dir_, generation_, epoch_, {}};
}

Result<void> CacheStore::write_compaction(Compaction& compaction, std::string& buffer) {
    buffer.clear();
    write_cache_text(compaction.content, buffer);
    compaction.hash = cache_text_hash(buffer);
    return write_file(compaction.dir / kCompactionName, buffer);
}

Result<void> CacheStore::finish_compaction(const Compaction& compaction, const Result<void>& written) {
    const fs::path side = dir_ / kCompactionName;
    const auto give_up = [&](Result<void> why) {
        remove_file(side);
        return why;
    };
    // A whole write or a sign-out since the snapshot makes it stale.
    if (!written || compaction.epoch != epoch_) return give_up(written ? success() : written);
    const bool lines_since = generation_ > compaction.generation;
    if (lines_since && base_.hash == compaction.hash) {
        // The file already has the compacted bytes, and the lines saved
        // meanwhile extend it, numbered after the lines it folds: folding
        // those would leave the later lines' edits without the values they
        // were made on. Everything stays for the next compaction.
        return give_up(success());
    }
    // A marker names the compacted file only in journals whose every line it
    // holds: first those the snapshot covers.
    if (auto marked = mark_folded(compaction.generation, compaction.hash); !marked) return give_up(marked);
    std::uint64_t covered = compaction.generation;
    LineNumbers carried_numbers;  // the new base's
    if (lines_since) {
        // Saves went on meanwhile: their changes are carried over to the new
        // file by one line on its base, written before the file is renamed
        // in, so a crash on either side of the rename loses none of them. The
        // journals that hold them are marked only once the carried line is on
        // disk, and the marker above makes the carried line known for one
        // while the file is still the old one.
        covered = generation_;
        close_journal();
        if (auto carried = append(saved_, compaction.content, compaction.hash, carried_numbers); !carried) {
            close_journal();
            return give_up(carried);
        }
        if (auto marked = mark_folded(covered, compaction.hash); !marked) {
            drop_carried();
            return give_up(marked);
        }
    }
    if (auto renamed = replace_file(side, file()); !renamed) {
        if (lines_since) drop_carried();
        return give_up(renamed);
    }
    base_ = {compaction.hash, std::move(carried_numbers), false};
    drop_journals(covered);
    return success();
}

void CacheStore::drop_carried() {
    // The carried line names a file that never came: lines go on extending
    // the old one in a journal of their own.
    journals_.bytes -= journals_.open.bytes;
    close_journal();
    remove_file(journal_path(dir_, generation_));
}

Result<void> CacheStore::compact() {
    if (needs_whole_write()) return save(saved_);
    auto compaction = begin_compaction();
    if (!compaction) return success();
    std::string buffer;
    const Result<void> written = write_compaction(*compaction, buffer);
    return finish_compaction(*compaction, written);
}

}  // namespace tv
