// The command handler: the one entry for the program's ten commands. The four
// local ones (get_view, dispatch, tick, cloud_skip_import) run at once on the
// caller's thread under one hold of the state lock; the six cloud ones run as
// tasks on the worker pool and answer from there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "actions/apply.hpp"
#include "main/db.hpp"
#include "main/host.hpp"
#include "main/runtime.hpp"
#include "main/view.hpp"

namespace tv {

// Builds the state from the data directory: TAVRELLO_DATA_DIR, else the XDG
// data home joined with the application identifier. Files that cannot be read
// count as absent and are left as they are.
Result<Db> setup_db();
// The same from an explicit data directory and key directory.
Result<Db> setup_db(const fs::path& data_dir, const fs::path& key_dir);

class App final : public CommandHandler {
public:
    App(Db db, EventSink& events, ActionContext context);
    ~App() override;

    void invoke(std::string_view command, std::string_view args_json, Reply reply) override;

    // The local commands, answering JSON text or the rejection text.
    Result<std::string> get_view();
    Result<std::string> dispatch(std::string_view args_json);
    Result<std::string> tick();
    Result<std::string> cloud_skip_import();
    // The restricted pass-through to the cloud; runs on a worker.
    Result<std::string> api_call(std::string_view args_json);

    // Records that the boards with pending changes should be uploaded.
    // Called with the lock held.
    void schedule_sync(Db& db);

    SharedDb& db() { return db_; }

private:
    SharedDb db_;
    EventSink& events_;
    ActionContext context_;
    // Declared last: destroyed first, so no task outlives the state it uses.
    std::unique_ptr<Runtime> runtime_;
};

// The rejection text of a command argument that cannot be read.
std::string invalid_args(std::string_view argument, std::string_view command, std::string_view reason);

}  // namespace tv
