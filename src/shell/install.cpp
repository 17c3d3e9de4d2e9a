#include "shell/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "main/files.hpp"
#include "model/semver.hpp"

namespace tv::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExecutable = "tavrello";
constexpr std::string_view kCurrent = "current";
// Far above any real release; stops a package that would fill the disk.
constexpr std::int64_t kMaxUnpackedBytes = std::int64_t{2} << 30;

struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The steps of a relative path without "." steps; none when it is absolute,
// empty or takes a ".." step.
std::optional<std::vector<std::string>> safe_steps(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    std::vector<std::string> steps;
    while (!path.empty()) {
        const auto end = path.find('/');
        const auto step = path.substr(0, end);
        if (step == "..") return std::nullopt;
        if (!step.empty() && step != ".") steps.emplace_back(step);
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return steps;
}

std::string join(const std::vector<std::string>& steps) {
    std::string out;
    for (const auto& s : steps) out += (out.empty() ? "" : "/") + s;
    return out;
}

Result<void> refuse(std::string_view name) {
    return make_error("the package holds an entry that leaves its folder (" + std::string(name) + ").");
}

std::string system_error(const fs::path& path, int code) {
    return path.string() + ": " + std::strerror(code);
}

// Flushes every file and folder under `dir`, then `dir` itself: each
// folder after what it holds.
Result<void> flush_tree(const fs::path& dir) {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        const auto status = item.symlink_status(ec);
        if (fs::is_directory(status))
            TV_TRY(flush_tree(item.path()));
        else if (fs::is_regular_file(status))
            TV_TRY(flush_file(item.path()));
    }
    if (ec) return make_error("can't read " + system_error(dir, ec.value()) + ".");
    if (auto flushed = flush_folder(dir); !flushed) return make_error("can't write the new version: " + flushed.message() + ".");
    return {};
}

}  // namespace

bool is_version_folder_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
              c == '-' || c == '+'))
            return false;
    return parse_semver(name).has_value() && !name.starts_with('v');
}

std::optional<InstallLayout> find_install(const fs::path& executable) {
    if (executable.filename() != kExecutable) return std::nullopt;
    const fs::path root = executable.parent_path().parent_path();
    if (root.empty() || executable.parent_path() == root) return std::nullopt;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(root / kCurrent, ec))) return std::nullopt;
    return InstallLayout{root};
}

std::optional<InstallLayout> find_running_install() {
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return find_install(self);
}

fs::path restart_executable() {
    if (auto layout = find_running_install()) return layout->root / kCurrent / kExecutable;
    return "/proc/self/exe";
}

Result<void> unpack_package(const fs::path& package, const fs::path& into) {
    std::unique_ptr<archive, ReadArchiveDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteArchiveDeleter> out(archive_write_disk_new());
    if (!in || !out) return make_error("out of memory while unpacking the package.");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entry names are checked below and then placed under `into`, an
    // absolute path; no link is laid, and libarchive also refuses writing
    // through one.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const auto bad_package = [&](archive* a) {
        const char* why = archive_error_string(a);
        return make_error(std::string("the package doesn't unpack") + (why ? std::string(": ") + why : "") + ".");
    };
    if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) return bad_package(in.get());

    std::int64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return bad_package(in.get());
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        const auto steps = safe_steps(name);
        if (!steps) return refuse(name);
        if (steps->empty()) continue;  // the folder itself
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK)
            return make_error("the package holds a link (" + name + ").");
        if (type != AE_IFREG && type != AE_IFDIR) return make_error("the package holds a special file (" + name + ").");
        total += archive_entry_size(entry);
        if (total > kMaxUnpackedBytes) return make_error("the package unpacks to more than 2 GiB.");
        archive_entry_set_pathname(entry, (into / join(*steps)).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_set_uid(entry, getuid());
        archive_entry_set_gid(entry, getgid());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return bad_package(out.get());
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int d = archive_read_data_block(in.get(), &block, &size, &offset);
            if (d == ARCHIVE_EOF) break;
            if (d != ARCHIVE_OK) return bad_package(in.get());
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return bad_package(out.get());
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return bad_package(out.get());
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return bad_package(out.get());
    return {};
}

Result<fs::path> make_staging_folder(const InstallLayout& layout) {
    std::string pattern = (layout.root / ".update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return make_error("Tavrello's folder can't be written: " + system_error(layout.root, errno) + ".");
    return fs::path(pattern);
}

bool remove_tree(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
    // A folder without write permission keeps its entries: open every folder
    // up first (links are not followed).
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        ::chmod(path.c_str(), S_IRWXU);
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), S_IRWXU);
        }
    }
    fs::remove_all(path, ec);
    return !ec;
}

std::string remove_staging_folders(const InstallLayout& layout) {
    std::error_code ec;
    std::string failures;
    for (const auto& item : fs::directory_iterator(layout.root, ec)) {
        if (!item.path().filename().string().starts_with(".update-")) continue;
        if (!remove_tree(item.path())) failures += item.path().string() + "\n";
    }
    return failures;
}

Result<void> install_package(const InstallLayout& layout, const fs::path& package, std::string_view version,
                             const fs::path& staging) {
    if (!is_version_folder_name(version)) return make_error("the release's version isn't a version number.");
    const fs::path tree = staging / "tree";
    std::error_code ec;
    if (!fs::create_directory(tree, ec) || ec) return make_error("can't unpack: " + system_error(tree, ec.value()) + ".");
    TV_TRY(unpack_package(package, tree));

    struct stat st {};
    const fs::path program = tree / kExecutable;
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return make_error("the package holds no program.");

    // The new files and folders reach the disk before any name leads to them.
    TV_TRY(flush_tree(tree));

    const fs::path target = layout.root / std::string(version);
    // A folder of this version left by an install that never took effect
    // (`current` never pointed at it) is replaced.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        if (installed_version(layout) == version) return make_error("this version is already installed.");
        if (auto moved = rename_path(target, staging / "replaced"); !moved)
            return make_error("can't replace the earlier copy of this version: " + moved.message() + ".");
    }
    if (auto moved = rename_path(tree, target); !moved)
        return make_error("can't move the new version in place: " + moved.message() + ".");

    const fs::path next = layout.root / "current.new";
    remove_file(next);
    Result<void> switched = make_symlink(std::string(version), next);
    if (switched) switched = rename_path(next, layout.root / kCurrent);
    // The version folder's name and `current` reach the disk together.
    if (switched) switched = flush_folder(layout.root);
    if (!switched) {
        remove_file(next);
        if (installed_version(layout) != version) {
            remove_tree(target);
            if (fs::exists(staging / "replaced", ec)) fs::rename(staging / "replaced", target, ec);
        }
        return make_error("can't switch to the new version: " + switched.message() + ".");
    }
    return {};
}

std::optional<std::string> installed_version(const InstallLayout& layout) {
    std::error_code ec;
    const std::string name = fs::read_symlink(layout.root / kCurrent, ec).string();
    if (ec || !is_version_folder_name(name)) return std::nullopt;
    return name;
}

std::string remove_old_versions(const InstallLayout& layout, const fs::path& running_folder) {
    std::error_code ec;
    const fs::path current = fs::read_symlink(layout.root / kCurrent, ec);
    if (ec || current.empty()) return {};
    std::string failures;
    for (const auto& item : fs::directory_iterator(layout.root, ec)) {
        const auto name = item.path().filename().string();
        if (name == current.string() || item.path() == running_folder || !is_version_folder_name(name)) continue;
        std::error_code entry_ec;
        if (!item.is_directory(entry_ec) || item.is_symlink(entry_ec)) continue;
        if (!remove_tree(item.path())) failures += item.path().string() + "\n";
    }
    return failures;
}

}  // namespace tv::shell
