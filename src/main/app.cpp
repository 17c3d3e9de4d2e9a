/*
 * Carries out the window's commands against the shared Db, which is reached only through
 * `db_.lock()`. `invoke` routes each command. Local commands (view, dispatch, tick, skipping the
 * import) answer on the caller's thread. Commands that talk to the cloud are spawned on the
 * runtime's workers and answer through their `reply` later. An edit is applied to a copy of the
 * board set and committed only if it succeeds. It is then queued in the board's dirty entry, the
 * cache is saved, and a sync is scheduled, all under one lock. The string-returning methods wrap
 * the view-returning ones by serialising their result.
 */
#include "main/app.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include "actions/action_json.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/pass_through.hpp"
#include "engine/overdue_sweep.hpp"
#include "main/claim_member.hpp"
#include "model/json/read.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

// An error passes through unchanged; only a view that was built is serialised.
Result<std::string> as_text(Result<View> view) {
    if (!view) return std::move(view).error();
    return serialize_view(*view);
}

// An empty optional means nothing changed and becomes the JSON text "null"; an error passes
// through unchanged.
Result<std::string> as_text(Result<std::optional<View>> view) {
    if (!view) return std::move(view).error();
    return *view ? serialize_view(**view) : std::string("null");
}

// The board facts of a board just created here, before the cloud knows it.
BoardMeta facts_for_new_board(const Db& db, const Board& board, std::optional<std::int64_t> org_id) {
    // The role starts as "owner" and becomes "editor" only when the user's role in that
    // organisation is "member". If the org id is not in `db.orgs`, `org_name` stays empty and the
    // role stays "owner". For a private board the owner name comes from the session, so a session
    // must exist.
    BoardMeta meta;
    meta.id = board.id;
    meta.name = board.name;
    meta.org_id = org_id;
    meta.scope = org_id ? "org" : "private";
    meta.role = "owner";
    if (org_id) {
        for (const Org& org : db.orgs) {
            if (org.id != *org_id) continue;
            meta.org_name = org.name;
            if (org.role == "member") meta.role = "editor";
            break;
        }
    } else {
        meta.owner_name = db.session->user.name;
    }
    meta.version = 0;
    return meta;
}

}  // namespace

// For example, ("boardId", "dispatch", "arguments must be an object") gives "invalid args
// `boardId` for command `dispatch`: arguments must be an object".
std::string invalid_args(std::string_view argument, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// How long saves must pause before the journal is folded: tests that kill the
// program between journal lines lengthen it (TAVRELLO_COMPACT_QUIET_MS).
std::chrono::milliseconds compact_quiet() {
    const char* value = std::getenv("TAVRELLO_COMPACT_QUIET_MS");
    if (!value || !*value) return CacheCompactor::kQuiet;
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    // Only a whole positive number is taken: "250" gives 250 ms, while "250ms", "0" or "-5" fall
    // back to kQuiet.
    return *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : CacheCompactor::kQuiet;
}

// Without a runtime, the pool gets half the hardware threads but never fewer than 2, so a value of
// 0 from hardware_concurrency also gives 2.
App::App(Db db, EventSink& events, ActionContext context, std::unique_ptr<Runtime> runtime)
    : db_(std::move(db)),
      events_(events),
      context_(std::move(context)),
      runtime_(runtime ? std::move(runtime)
                       : std::make_unique<ThreadPool>(std::max(2u, std::thread::hardware_concurrency() / 2))) {
    compactor_ = std::make_unique<CacheCompactor>(db_, compact_quiet());
    auto state = db_.lock();
    // Every cache save reports its journal size to the compactor, which is reached through a raw
    // pointer to the object that `compactor_` owns.
    state->cache.on_save([compactor = compactor_.get()](std::size_t bytes) { compactor->poke(bytes); });
    // A journal left over from an earlier run gets a fold scheduled even before the first save.
    if (state->cache.journal_bytes() > 0) compactor_->poke(state->cache.journal_bytes());
    // Before the window asks for anything: it tells where they went at once.
    set_aside_unread(*state);
}

App::~App() = default;

// A command found in kCloud, kPlain, "api_call" or "cloud_refresh" is moved onto a worker together
// with its `reply`, and invoke returns at once. Any other command is answered before invoke
// returns, and an unknown name is answered with an error.
void App::invoke(std::string_view command, std::string_view args_json, Reply reply) {
    // The page's arguments are outside text: past the nesting limit they are
    // refused before any parser that copies values recursively meets them.
    if (std::uint32_t at = 0; json::nests_too_deep(args_json, at))
        return reply(make_error(invalid_args("args", command, "nested deeper than " + std::to_string(json::max_depth) +
                                                                  " levels" + json::position_suffix(args_json, at))));
    if (command == "get_view") return reply(view_now());
    if (command == "dispatch") return reply(dispatch_view(args_json));
    if (command == "tick") return reply(tick_view());
    if (command == "cloud_skip_import") return reply(skip_import_view());
    using CloudCommand = Result<View> (App::*)(std::string_view);
    static constexpr std::pair<std::string_view, CloudCommand> kCloud[] = {
        {"auth_login", &App::login_view},
        {"auth_signup", &App::signup_view},
    };
    for (const auto& [name, run] : kCloud) {
        if (command != name) continue;
        // The arguments are copied into a string because the task may run after the caller's
        // `args_json` view is gone.
        runtime_->spawn([this, run = run, args = std::string(args_json), reply = std::move(reply)] {
            reply((this->*run)(args));
        });
        return;
    }
    if (command == "api_call") {
        runtime_->spawn([this, args = std::string(args_json), reply = std::move(reply)] { reply(api_call(args)); });
        return;
    }
    using PlainCommand = Result<View> (App::*)();
    static constexpr std::pair<std::string_view, PlainCommand> kPlain[] = {
        {"auth_logout", &App::logout_view},
        {"cloud_import_local", &App::import_local_view},
        {"dismiss_set_aside", &App::dismiss_set_aside_view},
    };
    for (const auto& [name, run] : kPlain) {
        if (command != name) continue;
        runtime_->spawn([this, run = run, reply = std::move(reply)] { reply((this->*run)()); });
        return;
    }
    if (command == "cloud_refresh") {
        runtime_->spawn([this, reply = std::move(reply)] { reply(refresh()); });
        return;
    }
    reply(make_error("Command " + std::string(command) + " not found"));
}

Result<std::string> App::get_view() { return as_text(view_now()); }
Result<std::string> App::dispatch(std::string_view args_json) { return as_text(dispatch_view(args_json)); }
Result<std::string> App::tick() { return as_text(tick_view()); }
Result<std::string> App::cloud_skip_import() { return as_text(skip_import_view()); }
Result<std::string> App::dismiss_set_aside() { return as_text(dismiss_set_aside_view()); }
Result<std::string> App::auth_signup(std::string_view args_json) { return as_text(signup_view(args_json)); }
Result<std::string> App::auth_login(std::string_view args_json) { return as_text(login_view(args_json)); }
Result<std::string> App::auth_logout() { return as_text(logout_view()); }
Result<std::string> App::cloud_refresh() { return as_text(refresh()); }
Result<std::string> App::cloud_import_local() { return as_text(import_local_view()); }

Result<View> App::view_now() {
    auto db = db_.lock();
    return build_view(*db);
}

Result<View> App::dismiss_set_aside_view() {
    // Holding `dismissing_` across the whole method keeps two dismissals from writing the
    // dismissed list at the same time, while the Db lock is released during the file work.
    std::lock_guard writing(dismissing_);
    fs::path dir;
    std::vector<std::string> told, names;
    {
        auto db = db_.lock();
        dir = db->data_dir;
        names = db->set_aside_dismissed;
        for (const SetAsideFile& file : db->set_aside) told.push_back(fs::path(file.path).filename().string());
    }
    // Names dismissed earlier and the ones shown now are merged; the sort and unique below remove
    // any name that appears twice.
    names.insert(names.end(), told.begin(), told.end());
    // Names of files that are gone are forgotten: a file of that name set
    // aside later is told again.
    std::erase_if(names, [&](const std::string& name) {
        std::error_code ec;
        return !fs::exists(dir / name, ec);
    });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // If the write fails, the error is returned and `set_aside` is left as it was.
    TV_TRY(write_dismissed(dir, names));
    auto db = db_.lock();
    // Only the files shown at the start are removed, so a file set aside while the list was being
    // written stays visible.
    std::erase_if(db->set_aside, [&](const SetAsideFile& file) {
        return std::find(told.begin(), told.end(), fs::path(file.path).filename().string()) != told.end();
    });
    db->set_aside_dismissed = std::move(names);
    return build_view(*db);
}

Result<View> App::dispatch_view(std::string_view args_json) {
    // Arguments are read before the lock is taken.
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    // A parse failure also ends here, because the discarded value that a failed parse produces is
    // not an object.
    if (!args.is_object()) return make_error(invalid_args("boardId", "dispatch", "arguments must be an object"));
    std::optional<std::string> board_id;
    if (auto it = args.find("boardId"); it != args.end()) {
        auto read = json::read_value<std::optional<std::string>>(*it);
        if (!read) return make_error(invalid_args("boardId", "dispatch", read.message()));
        board_id = std::move(read).value();
    }
    auto found = args.find("action");
    if (found == args.end())
        return make_error(invalid_args("action", "dispatch", "command dispatch missing required key action"));
    auto action = deserialize_action(*found);
    if (!action) return make_error(invalid_args("action", "dispatch", action.message()));

    View view;
    {
        auto db = db_.lock();
        if (!db->session) return make_error("Sign in first.");

        // A new board is created on a copy of the set. It is taken to be the last board, the local
        // user is made a member of it, and it is then recorded with fresh facts and a pending
        // creation.
        if (auto* create = std::get_if<action::CreateBoard>(&*action)) {
            BoardSet next = db->state;
            TV_TRY(apply_action(next, std::nullopt, clone_action(*action), context_));
            // An empty set after the action means no board was added, so there is no last board to
            // take.
            if (next.empty()) return make_error("Couldn't create the board.");
            Board board = next[next.size() - 1];
            claim_local_member(board, db->session->user.id, db->session->user.name);
            next.replace(next.size() - 1, board);
            db->state = std::move(next);
            db->meta[board.id] = facts_for_new_board(*db, board, create->org_id);
            db->dirty_entry(board.id).create = Creation{create->org_id};
        } else if (std::holds_alternative<action::DeleteBoard>(*action)) {
            if (!board_id) return make_error("Board id required.");
            if (lookup_board_role(*db, *board_id) != "owner")
                return make_error("Only the board's owner can delete it. You can leave it from Share instead.");
            db->state.erase_id(*board_id);
            db->meta.erase(*board_id);
            auto entry = db->dirty.find(*board_id);
            // A board created here and never sent is simply forgotten. Otherwise its queued edits
            // are dropped and only the deletion is left to upload.
            if (entry != db->dirty.end() && entry->second.create && !entry->second.sent) {
                db->dirty.erase(entry);  // never sent to the cloud: nothing to send now
            } else {
                DirtyEntry& pending = db->dirty_entry(*board_id);
                pending.queued.clear();
                pending.delete_ = true;
                pending.needs_upload = false;
            }
        } else {
            if (!board_id) return make_error("Board id required.");
            if (lookup_board_role(*db, *board_id) == "viewer")
                return make_error("You have view-only access to this board.");
            // The action runs on a copy, so when TV_TRY returns early with an error, `db->state`
            // is left as it was.
            BoardSet next = db->state;
            TV_TRY(apply_action(next, *board_id, clone_action(*action), context_));
            db->state = std::move(next);
            // The action itself is queued for upload; the apply step above worked on a clone of
            // it.
            db->dirty_entry(*board_id).queued.emplace_back(std::move(action).value());
        }
        // The save and the sync scheduling happen under the same lock as the edit, so the cache
        // never lags behind the state it holds.
        save_cloud_cache(*db);
        schedule_sync(*db);
        view = build_view(*db);
    }
    return view;
}

Result<std::optional<View>> App::tick_view() {
    View view;
    {
        auto db = db_.lock();
        if (!db->session) return std::optional<View>();
        // Each board that the user may edit is swept as a copy. Only a board the sweep changed
        // replaces the original and gets a SweepMark queued for upload.
        const Instant now = to_instant(clock().now());
        std::vector<std::string> swept;
        for (std::size_t i = 0; i < db->state.size(); ++i) {
            const Board& current = db->state[i];
            if (lookup_board_role(*db, current.id) == "viewer") continue;
            Board copy = current;
            if (!sweep_board(copy, now)) continue;
            swept.push_back(copy.id);
            db->state.replace(i, std::move(copy));
        }
        // When no board changed, nothing is saved and no view is returned.
        if (swept.empty()) return std::optional<View>();
        for (const std::string& id : swept) db->dirty_entry(id).queued.emplace_back(SweepMark{});
        save_cloud_cache(*db);
        schedule_sync(*db);
        view = build_view(*db);
    }
    return std::optional<View>(std::move(view));
}

Result<View> App::skip_import_view() {
    View view;
    {
        auto db = db_.lock();
        if (db->session) {
            (void)write_file(make_imported_flag_path(db->data_dir, db->session->user.id), "1");
            db->session->imported_local = true;
            save_session(*db);
        }
        view = build_view(*db);
    }
    return view;
}

Result<std::string> App::api_call(std::string_view args_json) {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    auto text_arg = [&](const char* name) -> Result<std::string> {
        auto it = args.is_object() ? args.find(name) : args.end();
        if (!args.is_object() || it == args.end())
            return make_error(invalid_args(name, "api_call", std::string("command api_call missing required key ") + name));
        auto read = json::read_value<std::string>(*it);
        if (!read) return make_error(invalid_args(name, "api_call", read.message()));
        return read;
    };
    const std::string method = TV_TRY(text_arg("method"));
    const std::string path = TV_TRY(text_arg("path"));
    nlohmann::json body = nullptr;
    // A body that is absent and a body that is JSON null both send the request without a body.
    if (auto it = args.find("body"); it != args.end()) body = *it;

    // The path is checked against the allowed list before the token is read or the method is
    // checked.
    if (!is_allowed_api_path(path)) return make_error("Not allowed.");
    std::optional<std::string> token;
    {
        auto db = db_.lock();
        if (db->session) token = db->session->token;
    }
    if (!token) return make_error("Sign in first.");
    auto verb = normalize_http_method(method);
    if (!verb) return make_error("Bad method.");

    CloudClient client(context_.cloud_origin, std::move(token));
    auto reply = client.send(*verb, path, body.is_null() ? nullptr : &body);
    if (!reply) return make_error(std::move(reply).error().message);
    // The reply is dumped on one line, and any invalid UTF-8 in it is replaced instead of raising
    // an error.
    return reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void App::push_view(View view) { events_.emit_view(std::move(view)); }

}  // namespace tv
