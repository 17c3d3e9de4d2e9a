// The upload of pending changes and of the boards made before sign-in.
#include "main/app.hpp"

namespace tv {

void App::schedule_sync(Db&) {
    // The pending entries record what is due; the upload task that works them
    // off is not there yet. Until then they wait in the cache file.
}

void App::upload_step() {}

Result<std::string> App::cloud_import_local() { return make_error("Not available yet."); }

}  // namespace tv
