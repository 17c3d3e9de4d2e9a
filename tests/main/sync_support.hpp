// What the upload and import tests share: a runtime the test steps by hand
// (recording the waits instead of sleeping), a cloud stand-in whose answers a
// test scripts per request, and an App over a fresh data directory.
#pragma once

#include <httplib.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "main/app.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace tv::testing {

using nlohmann::json;

// Keeps spawned tasks until the test runs them, oldest first.
class ManualRuntime final : public Runtime {
public:
    void spawn(Task task) override { spawn_after(std::chrono::milliseconds{0}, std::move(task)); }
    void spawn_after(std::chrono::milliseconds delay, Task task) override {
        std::lock_guard lock(mutex_);
        if (delay.count() > 0) waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
        tasks_.push_back(std::move(task));
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // Runs the oldest task; false when there is none.
    bool run_one() {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }
    // Runs tasks until none is left (bounded, so a task that keeps
    // rescheduling itself fails the test instead of hanging it).
    void run_all(int limit = 100) {
        while (run_one()) ASSERT_GT(--limit, 0) << "the task never ends";
    }
    std::vector<long> waits;  // seconds of each delayed spawn, in order

private:
    std::mutex mutex_;
    std::deque<Task> tasks_;
};

struct Answer {
    int status = 200;
    json body = json::object();
};

struct Seen {
    std::string method;
    std::string target;  // as sent, before any decoding
    json body;
    std::string key;  // the Idempotency-Key header, empty when absent
};

// A loopback cloud whose answers come from the test's `route`; the refresh's
// board list and account requests get harmless defaults unless routed.
class ScriptedCloud {
public:
    using Route = std::function<std::optional<Answer>(const Seen&)>;

    explicit ScriptedCloud(std::int64_t user_id = 7) : user_id_(user_id) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.method, req.target, json::parse(req.body, nullptr, false),
                      req.get_header_value("Idempotency-Key")};
            if (seen.body.is_discarded()) seen.body = nullptr;
            Route route;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(seen);
                route = route_;
            }
            std::optional<Answer> answer = route ? route(seen) : std::nullopt;
            if (!answer) answer = fallback(seen);
            res.status = answer->status;
            res.set_content(answer->body.dump(), "application/json");
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedCloud() {
        server_.stop();
        thread_.join();
    }
    void route(Route r) {
        std::lock_guard lock(mutex_);
        route_ = std::move(r);
    }
    // The requests about boards (the refresh's are left out), in order.
    std::vector<Seen> board_requests() {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const Seen& s : requests_)
            if (!(s.method == "GET" && (s.target == "/api/boards" || s.target == "/api/me"))) out.push_back(s);
        return out;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    Answer fallback(const Seen& seen) const {
        if (seen.method == "GET" && seen.target == "/api/boards") return {200, json{{"boards", json::array()}}};
        if (seen.method == "GET" && seen.target == "/api/me")
            return {200, json{{"user", {{"id", user_id_}, {"email", "ann@example.com"}, {"name", "Ann"}}},
                              {"orgs", json::array()}}};
        return {500, json{{"error", "not scripted"}}};
    }

    std::int64_t user_id_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Seen> requests_;
    Route route_;
};

// Records every pushed View.
class ViewLog final : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        if (event == "tv-view") views.push_back(json::parse(payload));
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return views.size();
    }
    json last() {
        std::lock_guard lock(mutex_);
        return views.empty() ? json() : views.back();
    }
    std::vector<json> views;

private:
    std::mutex mutex_;
};

// A signed-in App over a fresh data directory with a hand-stepped runtime.
struct SyncFixture {
    explicit SyncFixture(const std::string& origin, Session session = {"tok", {7, "ann@example.com", "Ann", false}, false},
                         std::function<void(Db&)> prepare = {})
        : origin_(origin) {
        auto db = setup_db(dir.path / "data", dir.path / "keys");
        EXPECT_TRUE(db.ok());
        db->session = std::move(session);
        if (prepare) prepare(*db);
        auto owned = std::make_unique<ManualRuntime>();
        runtime = owned.get();
        app = std::make_unique<App>(std::move(db).value(), views, ActionContext{origin}, std::move(owned));
    }
    // Ends the App as a kill would (what is on disk stays, nothing in memory
    // survives) and starts a new one on the same data directory, which must
    // hold the session (save_session in `prepare`).
    void restart() {
        app.reset();
        auto db = setup_db(dir.path / "data", dir.path / "keys");
        ASSERT_TRUE(db.ok()) << db.message();
        ASSERT_TRUE(db->session) << "the session was not saved";
        auto owned = std::make_unique<ManualRuntime>();
        runtime = owned.get();
        app = std::make_unique<App>(std::move(db).value(), views, ActionContext{origin_}, std::move(owned));
    }
    // Applies one edit through `dispatch`; fails the test when it is refused.
    void edit(const std::string& board_id, const json& action) {
        auto r = app->dispatch(json{{"boardId", board_id}, {"action", action}}.dump());
        ASSERT_TRUE(r.ok()) << r.message();
    }

    std::string origin_;
    TempDir dir;
    ViewLog views;
    ManualRuntime* runtime = nullptr;
    std::unique_ptr<App> app;
};

// A board made before sign-in: its user is the member "You", assigned to a card.
inline Board local_board(const std::string& id, const std::string& name) {
    Board b = make_board(id);
    b.name = name;
    b.members = {Member{"you", "You", "#6e8bff"}};
    b.cards.push_back(make_card("c1", "todo"));
    b.cards.back().member_ids = {"you"};
    return b;
}

inline json add_card(const std::string& list, const std::string& title) {
    return json{{"type", "add_card"}, {"list_id", list}, {"title", title}};
}

}  // namespace tv::testing
