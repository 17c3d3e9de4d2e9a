// Files of the user's edits that could not be taken up: a cache file that did
// not read and journals that were damaged or on another base, which the cache
// store moved aside, and a list of boards made before sign-in (tavrello.json)
// that does not read, which stays where it is. The window tells of them until
// the user dismisses the notice, and the notice outlives the run that found
// them: each start lists every such file in the data folder that was not
// dismissed, whichever run set it aside. A dismissal is remembered by the
// files' names in `set-aside-dismissed.json`; the files themselves are never
// moved or deleted by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/files.hpp"
#include "model/json/schema.hpp"
#include "model/values.hpp"

namespace tv {

// What a file set aside held.
enum class SetAsideKind : std::uint8_t {
    CloudCache,   // the cloud's boards as this computer last had them, with the edits waiting to upload
    LocalBoards,  // the boards made before sign-in
};

template <>
struct ValueNames<SetAsideKind> {
    static constexpr std::array<std::string_view, 2> names{"cloud_cache", "local_boards"};
};

// Whether edits that never reached the cloud were in the file, as far as
// what of it reads tells.
enum class UnsentEdits : std::uint8_t { None, Some, Unknown };

template <>
struct ValueNames<UnsentEdits> {
    static constexpr std::array<std::string_view, 3> names{"none", "some", "unknown"};
};

struct SetAsideFile {
    std::string path;
    SetAsideKind kind = SetAsideKind::CloudCache;
    UnsentEdits unsent = UnsentEdits::Unknown;
    bool operator==(const SetAsideFile&) const = default;
};

// A file the cache store moved aside for its user to hear of, by its new
// name, with what it held.
SetAsideFile describe_cache_aside(const fs::path& path);

// What a start tells: tavrello.json when it is there and does not read, then
// the cache store's files moved aside in `dir` by any run, oldest first (as
// the files a run moves aside join the list); but none whose name is in
// `dismissed`.
std::vector<SetAsideFile> find_set_aside(const fs::path& dir, const std::vector<std::string>& dismissed);

// The names of the files whose notice was dismissed; none when the file is
// missing or does not read.
std::vector<std::string> read_dismissed(const fs::path& dir);
// Remembers `names` as dismissed (written whole).
[[nodiscard]] Result<void> write_dismissed(const fs::path& dir, const std::vector<std::string>& names);

}  // namespace tv

namespace tv::json {

TV_JSON_RECORD(SetAsideFile, "struct SetAsideFile", required("path", &SetAsideFile::path),
               required("kind", &SetAsideFile::kind), required("unsent", &SetAsideFile::unsent));

}  // namespace tv::json
