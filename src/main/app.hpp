// The command handler: the one entry for the program's eleven commands. The
// four local ones (get_view, dispatch, tick, cloud_skip_import) run at once on
// the caller's thread under one hold of the state lock; the six cloud ones and
// dismiss_set_aside (which writes a file) run as tasks on the worker pool and
// answer from there.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "actions/apply.hpp"
#include "main/compactor.hpp"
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
    // `runtime` runs the cloud commands and the upload task; a pool of worker
    // threads unless a test brings its own.
    App(Db db, EventSink& events, ActionContext context, std::unique_ptr<Runtime> runtime = nullptr);
    ~App() override;

    void invoke(std::string_view command, std::string_view args_json, Reply reply) override;

    // The local commands, answering JSON text or the rejection text.
    Result<std::string> get_view();
    Result<std::string> dispatch(std::string_view args_json);
    Result<std::string> tick();
    Result<std::string> cloud_skip_import();
    // The user has read the notice of local changes set aside.
    Result<std::string> dismiss_set_aside();

    // The cloud commands; each runs on a worker and takes the lock only for
    // short steps, never across a request.
    Result<std::string> api_call(std::string_view args_json);
    Result<std::string> auth_signup(std::string_view args_json);
    Result<std::string> auth_login(std::string_view args_json);
    Result<std::string> auth_logout();
    Result<std::string> cloud_refresh();
    Result<std::string> cloud_import_local();

    // The commands that answer a View, answering the View itself: what
    // invoke hands to the host, which writes it in its own form.
    Result<View> view_now();
    Result<View> dispatch_view(std::string_view args_json);
    Result<std::optional<View>> tick_view();
    Result<View> skip_import_view();
    Result<View> dismiss_set_aside_view();
    Result<View> signup_view(std::string_view args_json);
    Result<View> login_view(std::string_view args_json);
    Result<View> logout_view();
    Result<View> import_local_view();

    // Brings the cloud's state of the signed-in user into the state: nothing
    // when nothing the page shows changed, else the new View.
    Result<std::optional<View>> refresh();

    // Starts the upload task unless one is running. Called with the lock held.
    void schedule_sync(Db& db);

    SharedDb& db() { return db_; }
    const ActionContext& context() const { return context_; }

private:
    Result<View> finish_sign_in(const nlohmann::json& reply);
    // The upload task: one board a pass, rescheduling itself on the runtime;
    // `retry_delay` is the wait after the next offline answer.
    void upload_step(std::chrono::seconds retry_delay);
    // Pushes the View to the page as `tv-view`.
    void push_view(View view);

    SharedDb db_;
    // Held while a dismissal writes set-aside-dismissed.json, without the
    // state lock: one such write at a time.
    std::mutex dismissing_;
    EventSink& events_;
    ActionContext context_;
    // Destroyed after the runtime: once no task can save, it folds the journal.
    std::unique_ptr<CacheCompactor> compactor_;
    // Declared last: destroyed first, so no task outlives the state it uses.
    std::unique_ptr<Runtime> runtime_;
};

// The rejection text of a command argument that cannot be read.
std::string invalid_args(std::string_view argument, std::string_view command, std::string_view reason);

}  // namespace tv
