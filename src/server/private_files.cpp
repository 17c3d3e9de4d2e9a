/*
 * Creates data-folder paths with owner-only modes. Because the mode given at creation passes
 * through the umask, each function then sets the mode explicitly; existing paths get the same
 * narrowing. Failures report errno's text through `error`, except in write_private_file, which
 * only returns false.
 */
#include "server/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::server {

namespace {

bool fail(std::string& error, const std::filesystem::path& path) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool make_private_dir(const std::filesystem::path& dir, std::string& error) {
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        // Parents that already exist (EEXIST) keep their mode; only `dir` itself is narrowed
        // afterwards.
        if (::mkdir(made.c_str(), 0700) == 0) {
            if (::chmod(made.c_str(), 0700) != 0) return fail(error, made);
        } else if (errno != EEXIST) {
            return fail(error, made);
        }
    }
    if (::chmod(dir.c_str(), 0700) != 0) return fail(error, dir);
    return true;
}

bool make_private_file(const std::filesystem::path& file, std::string& error) {
    // Without O_TRUNC, an existing file keeps its contents and only has its mode narrowed.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, file);
    bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ok) return fail(error, file);
    return true;
}

bool write_private_file(const std::filesystem::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && !bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // Retries when a signal interrupts the write; short writes continue from where they
        // stopped, and a zero-byte write counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace tv::server
