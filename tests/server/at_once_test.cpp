// Quick reads answered on an event loop: they never wait for another
// request's write. One that has to write while a writer holds the database
// gives way, having changed nothing, and is answered in full afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <unistd.h>

#include "harness.hpp"
#include "server/http_head.hpp"
#include "server/request_keys.hpp"
#include "server/store.hpp"

namespace tv::server::testing {
namespace {

class InProcess {
public:
    InProcess() {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrello-at-once-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        Config config;
        config.data_dir = dir_;
        config.password_cost = PasswordCost::minimum();
        config.clock = &clock;
        std::filesystem::create_directories(dir_ / "media" / "bg");
        auto opened = sql::Pool::open(dir_ / "db.sqlite3", config.max_wal_bytes);
        if (!opened.ok()) throw std::runtime_error(opened.message());
        auto pool = std::move(opened).value();
        {
            auto lease = pool->acquire();
            if (!lease.ok() || !RequestKey::prepare(**lease, Config{}.max_request_keys).ok()) throw std::runtime_error("request keys");
        }
        pool_ = pool.get();
        service_ = std::make_unique<Service>(std::make_unique<Store>(std::move(config), std::move(pool)));
    }
    ~InProcess() {
        service_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    Reply call(const char* method, const char* path, const json& body, const std::string& token = {}) {
        const std::string text = body.is_null() ? std::string() : body.dump();
        const std::string auth = token.empty() ? std::string() : "Bearer " + token;
        const auto segments = path_segments(path).value();
        return service_->handle(Request{method, path, text, auth, {}, "127.0.0.1", {}, false, segments});
    }
    // On a thread of its own, as a loop runs it, beside the test's thread
    // that may hold the writer.
    std::optional<Reply> at_once(const char* path, const std::string& token) {
        const std::string auth = "Bearer " + token;
        const auto segments = path_segments(path).value();
        return std::async(std::launch::async, [&] {
                   return service_->handle_without_waiting(
                       Request{"GET", path, {}, auth, {}, "127.0.0.1", {}, false, segments});
               }).get();
    }
    std::mutex& writer() { return pool_->writer_mutex(); }

    TestClock clock;

private:
    std::filesystem::path dir_;
    sql::Pool* pool_ = nullptr;
    std::unique_ptr<Service> service_;
};

TEST(ServerAtOnce, AReadThatMustWriteGivesWayToAWriterAndLosesNothing) {
    InProcess s;
    auto signup = [&](const char* name) {
        auto r = s.call("POST", "/api/auth/signup",
                        json{{"name", name}, {"email", std::string(name) + "@example.com"}, {"password", "correct horse"}});
        EXPECT_EQ(r.status, 201) << r.body;
        auto body = json::parse(r.body);
        return std::pair{body["user"]["id"].get<std::int64_t>(), body["token"].get<std::string>()};
    };
    auto [ann_id, ann] = signup("ann");
    ASSERT_EQ(s.call("POST", "/api/boards", json{{"id", "b1"}, {"data", board_data("b1", "Board")}}, ann).status, 201);
    json reminder{{"kind", "reminder"}, {"board_id", "b1"}, {"card_id", "c1"}, {"card_label", "TV-1 Fix"},
                  {"excerpt", "check"}, {"user_ids", {ann_id}}, {"remind_in_minutes", 1}};
    ASSERT_EQ(s.call("POST", "/api/notifications", reminder, ann).status, 201);

    std::unique_lock held(s.writer());
    // Nothing is due: a read, answered while another request writes.
    auto before = s.at_once("/api/me", ann);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(json::parse(before->body)["notification_count"], 0);
    // Due now: showing it is a write, so the request gives way at once.
    s.clock.advance(std::chrono::minutes(2));
    EXPECT_FALSE(s.at_once("/api/me", ann).has_value());
    EXPECT_FALSE(s.at_once("/api/notifications", ann).has_value());
    held.unlock();

    // Handled again, as a worker does, it shows the reminder once.
    auto me = s.call("GET", "/api/me", nullptr, ann);
    EXPECT_EQ(json::parse(me.body)["notification_count"], 1);
    auto list = json::parse(s.call("GET", "/api/notifications", nullptr, ann).body)["notifications"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["kind"], "reminder");
    // With the writer free, the quick path writes as well.
    auto after = s.at_once("/api/me", ann);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(json::parse(after->body)["notification_count"], 1);
}

}  // namespace
}  // namespace tv::server::testing
