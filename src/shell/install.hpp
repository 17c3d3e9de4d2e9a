// The installed program and how an update replaces it.
//
// Layout: <root> (e.g. <prefix>/lib/tavrello) holds one folder per version,
// each with everything the program needs ("<root>/0.2.1/tavrello" is the
// executable), and "<root>/current", a relative symbolic link to the folder of
// the version that starts. The program counts as installed only when it runs
// from "<root>/<folder>/tavrello" and "<root>/current" is a symbolic link;
// otherwise it never changes anything on disk.
//
// Installing a version (all steps inside <root>, so renames stay on one file
// system):
//   1. the package is unpacked into a staging folder "<root>/.update-XXXXXX";
//      an entry with an absolute path, a ".." step, a link (symbolic or hard)
//      or a special file refuses the whole package. A release is the version
//      folder of an install, which holds the program and no link
//      (scripts/release.sh), so no link is needed, and none can lead out of
//      the folder through the links laid before it;
//   2. the unpacked tree must hold an executable regular file "tavrello";
//   3. every file and folder of it is flushed to disk, and it is renamed to
//      "<root>/<version>";
//   4. "current.new" is made pointing at "<version>" and renamed over
//      "current", and the root is flushed: a start, after a power cut too,
//      sees the old version or the whole new one, never neither.
// Every call of steps 3 and 4 goes through the data files' seam
// (main/files.hpp), so a model of a power cut follows them.
// Until step 3 nothing outside the staging folder has changed (when flushing
// the root fails once `current` was replaced, the new version stays named by
// it and the failure is reported), and the staging
// folder is removed whatever happens (its folders made writable first: a
// package may hold read-only ones), so a refused package leaves the tree as
// it was. A staging folder that a killed install left behind is removed when
// the program next starts. The previous version's folder stays until the new program has
// started; that program then removes the version folders `current` does not
// point to (only folders named like versions).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv::shell {

struct InstallLayout {
    std::filesystem::path root;
};

// The layout the executable at `executable` (a real path) belongs to, if any.
std::optional<InstallLayout> find_install(const std::filesystem::path& executable);

// The layout of the running program, from /proc/self/exe.
std::optional<InstallLayout> find_running_install();

// What a restart starts: "<root>/current/tavrello" when installed, else this
// very executable.
std::filesystem::path restart_executable();

// Unpacks the gzip-compressed tarball `package` into the existing empty
// folder `into`; refuses (and stops at) the first entry that would land
// outside it or is neither a file nor a folder.
Result<void> unpack_package(const std::filesystem::path& package, const std::filesystem::path& into);

// Steps 1 to 4 above with `staging` as the staging folder (made by the
// caller inside the root, removed by the caller).
Result<void> install_package(const InstallLayout& layout, const std::filesystem::path& package,
                             std::string_view version, const std::filesystem::path& staging);

// A fresh staging folder inside the root.
Result<std::filesystem::path> make_staging_folder(const InstallLayout& layout);

// Removes a folder and everything in it, read-only folders inside included;
// false when something stayed.
bool remove_tree(const std::filesystem::path& path);

// Removes every staging folder in the root ("<root>/.update-*"). Returns what
// it could not remove, for the log.
std::string remove_staging_folders(const InstallLayout& layout);

// Removes the version folders other than the one `current` points to and the
// running program's own. Returns what it could not remove, for the log.
std::string remove_old_versions(const InstallLayout& layout, const std::filesystem::path& running_folder);

// The version `current` names, when it names one.
std::optional<std::string> installed_version(const InstallLayout& layout);

// Whether `name` can be the folder name of a version: a semantic version
// written with letters, digits, '.', '-' and '+' only.
bool is_version_folder_name(std::string_view name);

}  // namespace tv::shell
