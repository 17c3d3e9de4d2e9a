// tavrello-headless: the program's state and command handler with no window.
// One JSON request a line on standard input, one JSON line per answer or
// pushed event on standard output (see HeadlessHost).
#include <iostream>

#include "main/app.hpp"
#include "main/folder_lock.hpp"
#include "main/headless.hpp"
#include "model/cloud_origin.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    // Reading a request must not flush the output: answers are written from
    // worker threads under the host's lock, and a flush from here would race them.
    std::cin.tie(nullptr);
    // Held until the process ends: a second program on the folder gives way.
    auto dir = tv::resolve_data_dir();
    auto lock = dir ? tv::FolderLock::acquire(*dir) : tv::Result<tv::FolderLock>(std::move(dir).error());
    if (!lock) {
        std::cerr << "tavrello-headless: " << lock.message() << "\n";
        return 1;
    }
    auto db = tv::setup_db();
    if (!db) {
        std::cerr << "tavrello-headless: " << db.message() << "\n";
        return 1;
    }
    tv::HeadlessHost host(std::cout);
    tv::App app(std::move(db).value(), host, tv::ActionContext{tv::cloud_origin_from_environment()});
    host.serve(std::cin, app);
    return 0;
}
