// A power cut under the file seam. Installed over a folder, it follows every
// file and name that the data-directory writes change in it, and which of
// those changes a sync made durable: a file's bytes by fsync or fdatasync of
// the file, a folder's names (created, renamed over, removed) by fsync of the
// folder. crash() leaves the folder as a power cut at that moment would: each
// folder with the names its last sync saw, each file with the bytes of its
// last sync, and the unsynced tail of a file that was only appended to since
// dropped or torn in half. What the folder held when the model was installed
// counts as durable; a file made outside the seam counts as never synced.
//
// Writes are appends (every write of the seam is: to a file just emptied or
// opened for appending), which is what makes a tail a tail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/files.hpp"

namespace tv::testing {

class CrashModel {
public:
    enum class Tail { Dropped, Torn };

    explicit CrashModel(fs::path root) : root_(fs::absolute(root).lexically_normal()) {
        nodes_.push_back(Node(true));
        adopt(root_, 0);
        set_file_observer([this](const FileEvent& e) { on(e); });
    }
    ~CrashModel() { set_file_observer(nullptr); }
    CrashModel(const CrashModel&) = delete;
    CrashModel& operator=(const CrashModel&) = delete;

    // The folder as a power cut now would leave it, in place. The model goes
    // on from there, all of it durable.
    void crash(Tail tail = Tail::Dropped) {
        std::lock_guard lock(mutex_);
        for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
        write_durable(0, root_, tail);
        nodes_.assign(1, Node(true));
        fds_.clear();
        adopt(root_, 0);
    }

    // The same, written to `copy` (an empty folder); the folder goes on as it is.
    void crash_into(const fs::path& copy, Tail tail = Tail::Dropped) const {
        std::lock_guard lock(mutex_);
        write_durable(0, copy, tail);
    }

private:
    struct Node {
        explicit Node(bool is_dir) : dir(is_dir) {}
        bool dir = false;
        std::string data, synced;                 // a file's bytes, now and at its last sync
        std::map<std::string, std::size_t> names;  // a folder's entries, now
        std::map<std::string, std::size_t> synced_names;
    };

    fs::path root_;
    std::vector<Node> nodes_;  // 0: the root
    std::map<int, std::size_t> fds_;
    mutable std::mutex mutex_;

    void adopt(const fs::path& dir, std::size_t at) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            Node node(entry.is_directory());
            if (!node.dir) node.data = node.synced = read_file(entry.path()).value_or("");
            nodes_.push_back(std::move(node));
            const std::size_t id = nodes_.size() - 1;
            nodes_[at].names[name] = nodes_[at].synced_names[name] = id;
            if (nodes_[id].dir) adopt(entry.path(), id);
        }
    }

    // The folder node holding `path` and its last name, when inside the root.
    std::optional<std::pair<std::size_t, std::string>> place(const fs::path& path) const {
        const fs::path full = fs::absolute(path).lexically_normal();
        const fs::path rel = full.lexically_relative(root_);
        if (rel.empty() || *rel.begin() == "..") return std::nullopt;
        std::size_t at = 0;
        std::vector<std::string> parts;
        for (const auto& part : rel) parts.push_back(part.string());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = nodes_[at].names.find(parts[i]);
            if (it == nodes_[at].names.end() || !nodes_[it->second].dir) return std::nullopt;
            at = it->second;
        }
        return std::pair{at, parts.back()};
    }
    std::optional<std::size_t> folder(const fs::path& path) const {
        if (fs::absolute(path).lexically_normal() == root_) return 0;
        auto where = place(path);
        if (!where) return std::nullopt;
        auto it = nodes_[where->first].names.find(where->second);
        if (it == nodes_[where->first].names.end()) return std::nullopt;
        return it->second;
    }

    void on(const FileEvent& e) {
        std::lock_guard lock(mutex_);
        switch (e.call) {
            case FileCall::Open: {
                auto where = place(e.path);
                if (!where) return fds_.erase(e.fd), void();
                auto it = nodes_[where->first].names.find(where->second);
                std::size_t id;
                if (it == nodes_[where->first].names.end()) {
                    nodes_.push_back(Node(false));  // moves the nodes: no reference into them is held
                    id = nodes_[where->first].names[where->second] = nodes_.size() - 1;
                } else {
                    id = it->second;
                }
                if (e.truncated) nodes_[id].data.clear();
                fds_[e.fd] = id;
                return;
            }
            case FileCall::Write:
                if (auto it = fds_.find(e.fd); it != fds_.end()) nodes_[it->second].data += e.bytes;
                return;
            case FileCall::Truncate:
                if (auto it = fds_.find(e.fd); it != fds_.end()) nodes_[it->second].data.resize(e.size);
                return;
            case FileCall::Fsync:
            case FileCall::Fdatasync:
                if (auto it = fds_.find(e.fd); it != fds_.end()) nodes_[it->second].synced = nodes_[it->second].data;
                return;
            case FileCall::SyncDir:
                if (auto id = folder(e.path)) nodes_[*id].synced_names = nodes_[*id].names;
                return;
            case FileCall::Mkdir:
                if (auto where = place(e.path)) {
                    nodes_.push_back(Node(true));
                    nodes_[where->first].names[where->second] = nodes_.size() - 1;
                }
                return;
            case FileCall::Remove:
                if (auto where = place(e.path)) nodes_[where->first].names.erase(where->second);
                return;
            case FileCall::Rename: {
                auto from = place(e.path);
                auto to = place(*e.to);
                if (!from || !to) return;
                auto& names = nodes_[from->first].names;
                auto it = names.find(from->second);
                if (it == names.end()) return;
                const std::size_t id = it->second;
                names.erase(it);
                nodes_[to->first].names[to->second] = id;
                return;
            }
            case FileCall::Fchmod:
                return;
        }
    }

    std::string durable_bytes(const Node& node, Tail tail) const {
        if (tail == Tail::Dropped || node.data.size() <= node.synced.size()) return node.synced;
        if (node.data.compare(0, node.synced.size(), node.synced) == 0)
            return node.data.substr(0, node.synced.size() + (node.data.size() - node.synced.size()) / 2);
        // Emptied and written again since the sync: torn within the new bytes.
        return node.data.substr(0, node.data.size() / 2);
    }

    void write_durable(std::size_t id, const fs::path& into, Tail tail) const {
        fs::create_directories(into);
        for (const auto& [name, child] : nodes_[id].synced_names) {
            const Node& node = nodes_[child];
            if (node.dir) {
                write_durable(child, into / name, tail);
                continue;
            }
            const std::string bytes = durable_bytes(node, tail);
            std::FILE* f = std::fopen((into / name).c_str(), "wb");
            if (!f) continue;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
};

}  // namespace tv::testing
