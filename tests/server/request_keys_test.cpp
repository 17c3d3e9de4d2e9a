// Board uploads with an Idempotency-Key: a repeat gets the answer of the
// request that was applied, never a second application.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>
#include <vector>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

// Both keys are 32 lower-case hex digits, the only form the service takes; the bad_key cases below
// show upper-case and short keys refused with 400.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kOtherKey = "fedcba9876543210fedcba9876543210";

// Sends one request carrying both the bearer token and the Idempotency-Key over a fresh client. If
// the transport fails, the Response is returned unfilled. The body is parsed without exceptions,
// so a non-JSON answer leaves a discarded value rather than throwing.
Response keyed(TestService& s, const std::string& method, const std::string& path, const std::optional<json>& body,
               const std::string& token, const std::string& key) {
    httplib::Client client("127.0.0.1", s.port());
    client.set_read_timeout(30);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers.emplace("Authorization", "Bearer " + token);
    req.headers.emplace("Idempotency-Key", key);
    if (body) {
        req.body = body->dump();
        req.headers.emplace("Content-Type", "application/json");
    }
    Response out;
    auto result = client.send(req);
    if (!result) return out;
    out.status = result->status;
    out.raw = result->body;
    out.body = json::parse(out.raw, nullptr, false);
    return out;
}

// base_version is the version the caller believes is current. A PUT whose base is not the board's
// version is refused with 409, as the keyless repeat and the stale request below show.
json put_body(const std::string& name, std::int64_t base) {
    return json{{"data", board_data("b1", name)}, {"base_version", base}};
}

TEST(RequestKeys, ARepeatGetsTheStoredAnswerInsteadOfASecondApplication) {
    TestService s;
    auto ann = s.signup("ann");
    const json create = json{{"id", "b1"}, {"data", board_data("b1", "One")}};

    auto created = keyed(s, "POST", "/api/boards", create, ann.token, kKey);
    ASSERT_EQ(created.status, 201) << created.raw;
    // Even with other content, the repeat of the creation is the creation.
    json other = create;
    other["data"] = board_data("b1", "Other");
    auto again = keyed(s, "POST", "/api/boards", other, ann.token, kKey);
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.raw, created.raw);

    auto put = keyed(s, "PUT", "/api/boards/b1", put_body("Two", 1), ann.token, kOtherKey);
    ASSERT_EQ(put.status, 200) << put.raw;
    // 23 hours stays inside the day a key is remembered; the other test shows that 24 hours and a
    // millisecond forgets it.
    s.clock.advance(std::chrono::hours(23));
    auto repeat = keyed(s, "PUT", "/api/boards/b1", put_body("Two", 1), ann.token, kOtherKey);
    EXPECT_EQ(repeat.status, 200) << "not a conflict with its own first application";
    EXPECT_EQ(repeat.raw, put.raw);
    auto got = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    // Version 2 shows a single application: the creation made version 1, and only the first PUT
    // moved it.
    EXPECT_EQ(got.body["board"]["version"], 2);
    EXPECT_EQ(got.body["data"]["name"], "Two");

    // The same request without a key is applied (here: refused) as before.
    EXPECT_EQ(s.call("PUT", "/api/boards/b1", put_body("Two", 1), ann.token).status, 409);

    // A third key, for the delete.
    const std::string delete_key = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    EXPECT_EQ(keyed(s, "DELETE", "/api/boards/b1", std::nullopt, ann.token, delete_key).status, 200);
    // The board is already gone, yet the repeat gets the delete's stored 200 instead of a 404.
    auto deleted_again = keyed(s, "DELETE", "/api/boards/b1", std::nullopt, ann.token, delete_key);
    EXPECT_EQ(deleted_again.status, 200) << deleted_again.raw;
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).status, 404);
}

TEST(RequestKeys, KeysBelongToOneUserOneBoardOneMethodForADay) {
    TestService s;
    auto ann = s.signup("ann");
    auto bo = s.signup("bo");
    s.create_board(ann, "b1");
    s.share_board(ann, "b1", bo, "editor");
    ASSERT_EQ(keyed(s, "PUT", "/api/boards/b1", put_body("Ann's", 1), ann.token, kKey).status, 200);

    struct Case {
        const char* name;
        std::string method, path;
        std::optional<json> body;
        const Account* who;
        std::string key;
        int status;
        std::string code;
    };
    // ann's PUT under kKey was applied once. The same key on another method is refused as
    // key_reused. Under bo the key matches nothing stored, so the stale base 1 is decided afresh
    // as a conflict. Malformed keys are refused before anything is applied.
    const std::vector<Case> cases = {
        {"another method", "DELETE", "/api/boards/b1", std::nullopt, &ann, kKey, 422, "key_reused"},
        {"another user", "PUT", "/api/boards/b1", put_body("Bo's", 1), &bo, kKey, 409, "conflict"},
        {"not 32 lower-case hex digits", "PUT", "/api/boards/b1", put_body("x", 2), &ann,
         "0123456789ABCDEF0123456789ABCDEF", 400, "bad_key"},
        {"too short", "PUT", "/api/boards/b1", put_body("x", 2), &ann, "abc", 400, "bad_key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = keyed(s, c.method, c.path, c.body, c.who->token, c.key);
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_EQ(r.body["code"], c.code);
    }
    // Still version 2: none of the cases above changed the board.
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).body["board"]["version"], 2);

    // After a day the key is forgotten: a repeat is decided afresh.
    s.clock.advance(std::chrono::hours(24) + std::chrono::milliseconds(1));
    // The key is forgotten, so base 1 is now stale against version 2 and is refused.
    EXPECT_EQ(keyed(s, "PUT", "/api/boards/b1", put_body("Ann's", 1), ann.token, kKey).status, 409);
}

TEST(RequestKeys, ARefusedRequestIsNotRemembered) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    // Base 7 does not match the new board's version 1.
    auto stale = keyed(s, "PUT", "/api/boards/b1", put_body("x", 7), ann.token, kKey);
    EXPECT_EQ(stale.status, 409);
    // It changed nothing, so its repeat is decided afresh.
    auto fixed = keyed(s, "PUT", "/api/boards/b1", put_body("x", 1), ann.token, kKey);
    EXPECT_EQ(fixed.status, 200) << fixed.raw;
}

TEST(RequestKeys, SimultaneousRepeatsApplyOnceAndAllGetItsAnswer) {
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    // The answers are sized before any thread starts, so the element each thread writes into stays
    // where it is.
    std::vector<Response> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers)
        threads.emplace_back([&] { answer = keyed(s, "PUT", "/api/boards/b1", put_body("Once", 1), ann.token, kKey); });
    for (auto& t : threads) t.join();
    for (const Response& r : answers) {
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.raw, answers[0].raw);
    }
    // Eight concurrent sends, one version step.
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, ann.token).body["board"]["version"], 2);
}

// The router lets a refused keyed request through only when its key's
// answer is remembered; a read of the keys that fails proves nothing.
TEST(ServerRequestKeys, AFailedReadOfTheKeysRefusesARequestTheRouterRefused) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob");
    s.create_board(ann, "b1");
    const std::vector<std::string> segments = {"api", "boards", "b1"};
    const std::string authorization = "Bearer " + bob.token;
    Request head;
    head.method = "PUT";
    head.path = "/api/boards/b1";
    head.authorization = authorization;
    head.idempotency_key = kKey;
    head.remote_addr = "127.0.0.1";
    head.segments = segments;
    auto refusal = [&] {
        // The 10 is the announced body length. admit decides from the head alone, without running
        // the handler.
        auto admission = s.service().admit(head, 10);
        return admission.refusal ? admission.refusal->status : 0;
    };
    // bob has no access to ann's board, so the router hides it with 404.
    EXPECT_EQ(refusal(), 404) << "a stranger, no remembered answer";
    // With the table renamed, every read of the keys fails. The refusal then becomes 503 instead
    // of a 404 that might wrongly hide a remembered answer.
    s.run_sql("ALTER TABLE request_keys RENAME TO request_keys_away");
    EXPECT_EQ(refusal(), 503);
}

}  // namespace
}  // namespace tv::server::testing
