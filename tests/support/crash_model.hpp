// A power cut under the file seam. Installed over a folder, it stands in for
// the file calls (files.hpp) and makes each of them as the system does, and
// it keeps what the syncs among them made durable: a file's bytes at each
// fsync or fdatasync of the file, a folder's names (and where they lead) at
// each fsync of the folder. Only syncs made through the seam count, so a sync
// the code leaves out is one this model never sees. crash() leaves the folder
// as a power cut at that moment would: each folder with the names its last
// sync saw, each file with the bytes of its last sync, and what was written
// since dropped or torn in half. What the folder held when the model was
// installed counts as durable; a file or folder made outside the seam counts
// as never synced until a sync through the seam reaches it.
//
// Files and folders are followed by their inodes, so renames, links and
// files made by other code need no following; every inode the model holds a
// durable state for stays open in it, so that its number is not reused.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/files.hpp"
#include "support/temp_dir.hpp"

namespace tv::testing {

class CrashModel : public FileCalls {
public:
    enum class Tail { Dropped, Torn };

    explicit CrashModel(fs::path root) : root_(fs::absolute(root).lexically_normal()) {
        adopt_root();
        // Not owned by the seam: the model takes itself out when it goes.
        set_file_calls(std::shared_ptr<FileCalls>(std::shared_ptr<void>(), this));
    }
    ~CrashModel() override { set_file_calls(nullptr); }
    CrashModel(const CrashModel&) = delete;
    CrashModel& operator=(const CrashModel&) = delete;

    // The folder as a power cut now would leave it, in place. The model goes
    // on from there, all of it durable.
    void crash(Tail tail = Tail::Dropped) {
        std::lock_guard lock(mutex_);
        const fs::path copy = root_.string() + ".crash";
        fs::remove_all(copy);
        write_durable(root_ino_, copy, tail);
        for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(copy)) fs::rename(entry.path(), root_ / entry.path().filename());
        fs::remove_all(copy);
        nodes_.clear();
        adopt_root();
    }

    // The same, written to `copy` (an empty folder); the folder goes on as it is.
    void crash_into(const fs::path& copy, Tail tail = Tail::Dropped) const {
        std::lock_guard lock(mutex_);
        write_durable(root_ino_, copy, tail);
    }

    int fsync(int fd) override { return synced(fd, FileCalls::fsync(fd)); }
    int fdatasync(int fd) override { return synced(fd, FileCalls::fdatasync(fd)); }

private:
    enum class Kind { File, Folder, Link };
    struct Entry {
        ino_t ino = 0;
        Kind kind = Kind::File;
        std::string target;  // a link's
    };
    struct Node {
        UniqueFd pin;                          // O_PATH: keeps the inode, and its number, taken
        std::optional<std::string> bytes;     // a file's, at its last sync
        std::map<std::string, Entry> entries;  // a folder's, at its last sync
    };

    fs::path root_;
    ino_t root_ino_ = 0;
    std::map<ino_t, Node> nodes_;
    mutable std::mutex mutex_;

    static std::string read_fd(int fd) {
        // Opened again for reading: the descriptor may be write-only, or a pin.
        return read_file("/proc/self/fd/" + std::to_string(fd)).value_or("");
    }

    Node& node_at(int dir_fd, const std::string& name, ino_t ino) {
        Node& node = nodes_[ino];
        if (!node.pin.valid()) node.pin = UniqueFd(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return node;
    }

    // The folder open as `fd` as it stands: its names, each one's inode pinned.
    std::map<std::string, Entry> list(int fd) {
        std::map<std::string, Entry> entries;
        DIR* dir = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return entries;
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            Entry entry{st.st_ino, S_ISDIR(st.st_mode) ? Kind::Folder : S_ISLNK(st.st_mode) ? Kind::Link : Kind::File, {}};
            if (entry.kind == Kind::Link) {
                char target[4096];
                const ssize_t n = ::readlinkat(fd, name.c_str(), target, sizeof target);
                entry.target.assign(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            node_at(fd, name, st.st_ino);
            entries[name] = std::move(entry);
        }
        ::closedir(dir);
        return entries;
    }

    // Everything under the folder open as `fd` is durable as it stands.
    void adopt(int fd, ino_t ino) {
        auto entries = list(fd);
        for (const auto& [name, entry] : entries) {
            if (entry.kind == Kind::Link) continue;
            UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) continue;
            if (entry.kind == Kind::Folder)
                adopt(child.get(), entry.ino);
            else
                nodes_[entry.ino].bytes = read_fd(child.get());
        }
        nodes_[ino].entries = std::move(entries);
    }

    void adopt_root() {
        UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        ::fstat(fd.get(), &st);
        root_ino_ = st.st_ino;
        nodes_[root_ino_].pin = UniqueFd(::open(root_.c_str(), O_PATH | O_CLOEXEC));
        adopt(fd.get(), root_ino_);
    }

    int synced(int fd, int result) {
        if (result != 0) return result;
        const int error = errno;
        std::lock_guard lock(mutex_);
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                auto entries = list(fd);
                Node& node = nodes_[st.st_ino];
                if (!node.pin.valid()) node.pin = UniqueFd(::openat(fd, ".", O_PATH | O_CLOEXEC));
                node.entries = std::move(entries);
            } else {
                Node& node = nodes_[st.st_ino];
                if (!node.pin.valid()) node.pin = UniqueFd(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_PATH | O_CLOEXEC));
                node.bytes = read_fd(fd);
            }
        }
        errno = error;
        return result;
    }

    std::string durable_bytes(const Node& node, Tail tail) const {
        const std::string synced = node.bytes.value_or("");
        if (tail == Tail::Dropped || !node.pin.valid()) return synced;
        const std::string now = read_fd(node.pin.get());
        if (now.size() <= synced.size()) return synced;
        if (now.compare(0, synced.size(), synced) == 0)
            return now.substr(0, synced.size() + (now.size() - synced.size()) / 2);
        // Emptied and written again since the sync: torn within the new bytes.
        return now.substr(0, now.size() / 2);
    }

    void write_durable(ino_t folder, const fs::path& into, Tail tail) const {
        fs::create_directories(into);
        const auto it = nodes_.find(folder);
        if (it == nodes_.end()) return;
        for (const auto& [name, entry] : it->second.entries) {
            const fs::path path = into / name;
            if (entry.kind == Kind::Link) {
                std::error_code ec;
                fs::create_symlink(entry.target, path, ec);
                continue;
            }
            if (entry.kind == Kind::Folder) {
                write_durable(entry.ino, path, tail);
                continue;
            }
            const auto node = nodes_.find(entry.ino);
            const std::string bytes = node == nodes_.end() ? std::string() : durable_bytes(node->second, tail);
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) continue;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
};

// The folders a power cut would leave at each step of one write.
struct Crash {
    std::string step;  // the call about to be made, or "returned"
    std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();
};

// Runs `write` and takes the folder a power cut would leave before each call
// of the seam and once it returned, the unsynced bytes dropped and torn.
// `fault`, when given, then answers each call as the seam's fault would.
inline std::vector<Crash> crash_at_every_step(CrashModel& model, const std::function<void()>& write,
                                              const FileFault& fault = nullptr) {
    std::vector<Crash> crashes;
    auto take = [&](std::string step) {
        for (auto tail : {CrashModel::Tail::Dropped, CrashModel::Tail::Torn}) {
            Crash crash{step + (tail == CrashModel::Tail::Torn ? ", torn" : "")};
            model.crash_into(crash.folder->path, tail);
            crashes.push_back(std::move(crash));
        }
    };
    set_file_fault([&](FileCall call, const fs::path& path) {
        take("call " + std::to_string(static_cast<int>(call)) + " on " + path.filename().string());
        return fault ? fault(call, path) : 0;
    });
    write();
    set_file_fault(nullptr);
    take("returned");
    return crashes;
}

inline bool returned(const Crash& crash) { return crash.step.starts_with("returned"); }

}  // namespace tv::testing
