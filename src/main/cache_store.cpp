#include "main/cache_store.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "model/json/read.hpp"
#include "model/json/write.hpp"

namespace tv {

// One journal line: the board ids in order, the boards that changed since the
// line before, and the rest of the state as it now is.
struct JournalLine {
    std::int64_t user_id = 0;
    std::vector<std::string> boards;
    std::vector<Board> changed;
    BoardMetaMap meta;
    std::vector<Org> orgs;
    std::vector<DirtyBoard> dirty;
};

}  // namespace tv

namespace tv::json {

TV_JSON_RECORD(JournalLine, "struct JournalLine", required("user_id", &JournalLine::user_id),
               required("boards", &JournalLine::boards), required("changed", &JournalLine::changed),
               required("meta", &JournalLine::meta), required("orgs", &JournalLine::orgs),
               required("dirty", &JournalLine::dirty));

}  // namespace tv::json

namespace tv {
namespace {

constexpr std::string_view kJournalPrefix = "cloud-cache.journal-";
constexpr std::string_view kLockName = "cloud-cache.lock";
constexpr std::string_view kCompactionName = "cloud-cache.json.compact";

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
        const std::string_view digits = std::string_view(name).substr(kJournalPrefix.size());
        std::uint64_t generation = 0;
        const auto [end_of_number, error] = std::from_chars(digits.data(), digits.data() + digits.size(), generation);
        if (error != std::errc() || end_of_number != digits.data() + digits.size()) continue;
        found.emplace_back(generation, dir / name);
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
};

// Brings `state` to what `line` describes: its boards in its order, each
// either carried by the line or kept from `state`.
void apply_line(Loaded& state, JournalLine line) {
    std::unordered_map<std::string_view, std::size_t> kept;
    for (std::size_t i = 0; i < state.boards.size(); ++i) kept.emplace(state.boards[i].id, i);
    std::unordered_map<std::string_view, std::size_t> carried;
    for (std::size_t i = 0; i < line.changed.size(); ++i) carried.emplace(line.changed[i].id, i);
    std::vector<Board> next;
    next.reserve(line.boards.size());
    std::unordered_set<std::string_view> placed;
    for (const std::string& id : line.boards) {
        if (!placed.insert(id).second) continue;
        if (auto it = carried.find(id); it != carried.end())
            next.push_back(std::move(line.changed[it->second]));
        else if (auto old = kept.find(id); old != kept.end())
            next.push_back(std::move(state.boards[old->second]));
    }
    state.boards = std::move(next);
    state.meta = std::move(line.meta);
    state.orgs = std::move(line.orgs);
    state.dirty = std::move(line.dirty);
}

// Replays the whole lines of one journal file; a line that does not read
// (torn by a crash, or damaged) ends the file.
void replay(Loaded& state, std::string_view text, std::int64_t user_id) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return;
        auto line = json::read_text<JournalLine>(text.substr(at, end - at));
        if (!line || line->user_id != user_id) return;
        apply_line(state, std::move(line).value());
        at = end + 1;
    }
}

// The members after the boards, the same in the file and in a journal line.
template <typename Writer>
void write_rest(Writer& w, const CacheContent& content) {
    w.key("meta");
    w.value(content.meta);
    w.key("orgs");
    w.value(content.orgs);
    w.key("dirty");
    w.value(content.dirty);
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
    write_rest(w, content);
    w.end_object();
}

std::optional<CacheContent> CacheStore::load(std::int64_t user_id) {
    Loaded state;
    {
        auto text = read_file(file());
        if (!text) return std::nullopt;
        auto cache = json::read_text<Cache>(*text);
        if (!cache || cache->user_id != user_id) return std::nullopt;
        state = Loaded{std::move(cache->state.boards), std::move(cache->meta), std::move(cache->orgs),
                       std::move(cache->dirty)};
    }
    const auto journals = list_journals(dir_);
    if (!journals.empty()) generation_ = std::max(generation_, journals.back().first);
    // The journal was written against a file whose boards each have their own
    // id; a file that breaks this was not written by a journaling save.
    base_known_ = has_unique_ids(state.boards);
    journal_total_ = 0;
    if (base_known_) {
        for (const auto& [generation, path] : journals) {
            auto text = read_file(path);
            if (!text) continue;
            journal_total_ += text->size();
            replay(state, *text, user_id);
        }
    }
    CacheContent content{user_id, BoardSet(std::move(state.boards)), std::move(state.meta), std::move(state.orgs),
                         std::move(state.dirty)};
    saved_ = content;
    return content;
}

void CacheStore::save(CacheContent content) {
    const bool journaled = base_known_ && content.user_id == saved_.user_id && journal_total_ < kJournalCeiling &&
                           may_journal() && append(content);
    if (!journaled && !write_whole(content)) return;
    saved_ = std::move(content);
}

void CacheStore::remove() {
    ++epoch_;
    remove_file(file());
    drop_journals(generation_);
    base_known_ = false;
    saved_ = CacheContent{};
}

bool CacheStore::may_journal() {
    if (!lock_tried_) {
        lock_tried_ = true;
        UniqueFd fd(::open((dir_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // Another process on the same folder journals: this one writes whole files.
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) lock_ = std::move(fd);
    }
    return lock_.valid();
}

bool CacheStore::append(const CacheContent& content) {
    if (!has_unique_ids(content.boards)) return false;
    std::unordered_map<std::string_view, std::size_t> before;
    for (std::size_t i = 0; i < saved_.boards.size(); ++i) before.emplace(saved_.boards[i].id, i);

    text_.clear();
    {
        json::CompactWriter w(text_);
        w.begin_object();
        w.key("user_id");
        w.value(content.user_id);
        w.key("boards");
        w.begin_array();
        for (const Board& board : content.boards) w.value(board.id);
        w.end_array();
        w.key("changed");
        w.begin_array();
        for (std::size_t i = 0; i < content.boards.size(); ++i) {
            auto old = before.find(content.boards[i].id);
            if (old != before.end() && content.boards.shares(i, saved_.boards, old->second)) continue;
            w.raw(content.boards.compact_json(i));
        }
        w.end_array();
        write_rest(w, content);
        w.end_object();
    }
    text_ += '\n';

    if (!journal_.valid()) {
        const fs::path path = journal_path(dir_, generation_ + 1);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
        if (!fd.valid()) return false;
        ++generation_;
        sync_directory(dir_);
        journal_ = std::move(fd);
        journal_open_bytes_ = 0;
    }
    if (!write_all(journal_.get(), text_, journal_path(dir_, generation_)) || ::fdatasync(journal_.get()) != 0) {
        // Take the partial line back; if that fails too, this file takes no
        // more lines (its torn last line is skipped when read).
        if (::ftruncate(journal_.get(), static_cast<off_t>(journal_open_bytes_)) != 0) journal_.reset();
        return false;
    }
    journal_open_bytes_ += text_.size();
    journal_total_ += text_.size();
    // A line as long as a few boards is rare; give such a buffer back.
    if (text_.capacity() > (std::size_t{8} << 20)) std::string().swap(text_);
    if (listener_) listener_(journal_total_);
    return true;
}

bool CacheStore::write_whole(const CacheContent& content) {
    std::string text;
    write_cache_text(content, text);
    if (!write_file_atomic(file(), text)) return false;
    ++epoch_;
    if (lock_.valid()) drop_journals(generation_);
    base_known_ = has_unique_ids(content.boards);
    backups_.after_save(file());
    return true;
}

void CacheStore::drop_journals(std::uint64_t up_to) {
    if (generation_ <= up_to) {
        journal_.reset();
        journal_open_bytes_ = 0;
    }
    bool removed = false;
    for (const auto& [generation, path] : list_journals(dir_)) {
        if (generation > up_to) continue;
        remove_file(path);
        removed = true;
    }
    if (removed) sync_directory(dir_);
    journal_total_ = journal_.valid() ? journal_open_bytes_ : 0;
}

std::optional<CacheStore::Compaction> CacheStore::begin_compaction() {
    if (!base_known_ || journal_total_ == 0 || !lock_.valid()) return std::nullopt;
    // Lines from now on go to a new file, which this compaction leaves alone.
    journal_.reset();
    journal_open_bytes_ = 0;
    return Compaction{saved_, dir_, generation_, epoch_};
}

Result<void> CacheStore::write_compaction(const Compaction& compaction, std::string& buffer) {
    buffer.clear();
    write_cache_text(compaction.content, buffer);
    return write_file(compaction.dir / kCompactionName, buffer);
}

void CacheStore::finish_compaction(const Compaction& compaction, const Result<void>& written) {
    const fs::path side = dir_ / kCompactionName;
    // A whole write or a sign-out since the snapshot makes it stale.
    if (!written || compaction.epoch != epoch_ || !replace_file(side, file())) {
        remove_file(side);
        return;
    }
    drop_journals(compaction.generation);
    backups_.after_save(file());
}

void CacheStore::compact() {
    auto compaction = begin_compaction();
    if (!compaction) return;
    std::string buffer;
    const Result<void> written = write_compaction(*compaction, buffer);
    finish_compaction(*compaction, written);
}

}  // namespace tv
