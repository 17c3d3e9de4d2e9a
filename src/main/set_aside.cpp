#include "main/set_aside.hpp"

#include <algorithm>
#include <regex>

#include "main/cache_store.hpp"
#include "main/journal_line.hpp"
#include "model/board_json.hpp"
#include "model/json/read.hpp"
#include "model/json/write.hpp"

namespace tv {
namespace {

// What set-aside-dismissed.json holds.
struct Dismissed {
    std::vector<std::string> names;
};

}  // namespace
}  // namespace tv

namespace tv::json {

TV_JSON_RECORD(Dismissed, "struct Dismissed", required("dismissed", &Dismissed::names));

}  // namespace tv::json

namespace tv {
namespace {

constexpr std::string_view kDismissedName = "set-aside-dismissed.json";
constexpr std::string_view kLocalName = "tavrello.json";

// The pending uploads are the cache file's last member: an unreadable file
// still tells whether it had any when that member is whole enough to show
// its first entry or its end. The key can only be the member's: a text
// holding "dirty" would escape its quotes.
UnsentEdits unsent_in_cache_text(std::string_view text) {
    static const std::regex dirty(R"re("dirty"\s*:\s*\[\s*([\]{]))re");
    const std::size_t at = text.rfind("\"dirty\"");
    if (at == std::string_view::npos) return UnsentEdits::Unknown;
    std::match_results<std::string_view::const_iterator> m;
    const std::string_view rest = text.substr(at, 64);
    if (!std::regex_search(rest.begin(), rest.end(), m, dirty, std::regex_constants::match_continuous))
        return UnsentEdits::Unknown;
    return *m[1].first == ']' ? UnsentEdits::None : UnsentEdits::Some;
}

// Every journal line carries the pending uploads as they were after it: the
// last line that reads says whether any edit of the file had not reached the
// cloud, unless a line that does not read comes after it.
UnsentEdits unsent_in_journal_text(std::string_view text) {
    UnsentEdits found = UnsentEdits::Unknown;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (folded_hash(line)) continue;
        if (auto read = read_journal_line(line))
            found = read->dirty.empty() ? UnsentEdits::None : UnsentEdits::Some;
        else
            found = UnsentEdits::Unknown;
    }
    return found;
}

bool is_dismissed(const std::vector<std::string>& dismissed, const fs::path& path) {
    return std::find(dismissed.begin(), dismissed.end(), path.filename().string()) != dismissed.end();
}

// tavrello.json when it is there and does not read.
bool local_boards_unreadable(const fs::path& dir) {
    const fs::path path = dir / kLocalName;
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    auto text = read_file(path);
    return !text || !deserialize_boards_from_reader(*text);
}

}  // namespace

SetAsideFile describe_cache_aside(const fs::path& path) {
    SetAsideFile file{path.string(), SetAsideKind::CloudCache, UnsentEdits::Unknown};
    auto text = MappedFile::open(path);
    if (!text) return file;
    const auto name = AsideName::read(path.filename().string());
    file.unsent = name && name->journal ? unsent_in_journal_text(text->text()) : unsent_in_cache_text(text->text());
    return file;
}

std::vector<SetAsideFile> find_set_aside(const fs::path& dir, const std::vector<std::string>& dismissed) {
    // The cache store's files moved aside; another user's are not told.
    struct Found {
        AsideStamp stamp;
        fs::path path;
        auto operator<=>(const Found&) const = default;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        const auto name = AsideName::read(file);
        if (!name || name->reason == AsideReason::OtherUser || is_dismissed(dismissed, file)) continue;
        found.push_back({name->stamp, dir / file});
    }
    std::sort(found.begin(), found.end());
    std::vector<SetAsideFile> files;
    files.reserve(found.size() + 1);
    if (!is_dismissed(dismissed, kLocalName) && local_boards_unreadable(dir))
        files.push_back({(dir / kLocalName).string(), SetAsideKind::LocalBoards, UnsentEdits::Unknown});
    for (const Found& f : found) files.push_back(describe_cache_aside(f.path));
    return files;
}

std::vector<std::string> read_dismissed(const fs::path& dir) {
    auto text = read_file(dir / kDismissedName);
    if (!text) return {};
    auto read = json::read_text<Dismissed>(*text);
    return read ? std::move(read->names) : std::vector<std::string>{};
}

Result<void> write_dismissed(const fs::path& dir, const std::vector<std::string>& names) {
    std::string text;
    json::write_pretty(text, Dismissed{names});
    return write_file_atomic(dir / kDismissedName, text);
}

}  // namespace tv
