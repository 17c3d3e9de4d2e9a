// The route table's rights: every route asked by every kind of caller, first
// from the head alone (Service::admit) and then, for what the head refuses,
// over HTTP with the same answer. Only refused requests are sent, so the
// fixture stays as it was built.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "harness.hpp"
#include "server/api/admin_tools.hpp"
#include "server/http/head.hpp"

namespace tv::server::testing {
namespace {

// The callers, in the order of the columns below. On a board route the
// viewer, editor and owner are asked twice: as people the board was shared
// with (a private board) and as members of the organisation that holds
// another board, whose admins own its boards as its owners do.
enum Caller { Nobody, Stranger, Viewer, Editor, Admin, Owner, ServiceAdmin, kCallers };
const char* const kNames[kCallers] = {"nobody", "stranger", "viewer", "editor", "admin", "owner", "service admin"};

constexpr int ok = 0;  // admitted: the handler decides
using Row = std::array<int, kCallers>;

// What each route answers each caller, from its head.
//                                   nobody stranger viewer editor admin owner service-admin
constexpr Row kAnyone{ok, ok, ok, ok, ok, ok, ok};
constexpr Row kSignedIn{401, ok, ok, ok, ok, ok, ok};
constexpr Row kBoardViewer{401, 404, ok, ok, ok, ok, 404};
constexpr Row kBoardEditor{401, 404, 403, ok, ok, ok, 404};
constexpr Row kBoardOwner{401, 404, 403, 403, ok, ok, 404};
constexpr Row kOrgMember{401, 404, ok, ok, ok, ok, 404};
constexpr Row kOrgManager{401, 404, 403, 403, ok, ok, 404};
constexpr Row kOrgOwner{401, 404, 403, 403, 403, ok, 404};
constexpr Row kServiceAdmin{401, 403, 403, 403, 403, 403, ok};

const std::map<std::string, Row>& expected() {
    static const std::map<std::string, Row> table = {
        {"POST /api/auth/signup", kAnyone},
        {"POST /api/auth/login", kAnyone},
        {"POST /api/auth/logout", kSignedIn},
        {"GET /api/me", kSignedIn},
        {"GET /api/admin/summary", kServiceAdmin},
        {"GET /api/boards", kSignedIn},
        {"POST /api/boards", kSignedIn},
        {"GET /api/boards/{board}", kBoardViewer},
        {"PUT /api/boards/{board}", kBoardEditor},
        {"DELETE /api/boards/{board}", kBoardOwner},
        {"GET /api/boards/{board}/access", kBoardViewer},
        {"POST /api/boards/{board}/access", kBoardOwner},
        {"DELETE /api/boards/{board}/access/{id}", kBoardViewer},
        {"DELETE /api/boards/{board}/access/invite/{id}", kBoardOwner},
        {"PATCH /api/boards/{board}/owner", kBoardOwner},
        {"POST /api/boards/{board}/background", kBoardEditor},
        {"DELETE /api/boards/{board}/background", kBoardEditor},
        {"GET /api/invites", kSignedIn},
        {"POST /api/invites/{id}/accept", kSignedIn},
        {"POST /api/invites/{id}/decline", kSignedIn},
        {"POST /api/orgs", kSignedIn},
        {"DELETE /api/orgs/{id}", kOrgOwner},
        {"GET /api/orgs/{id}/members", kOrgMember},
        {"POST /api/orgs/{id}/members", kOrgManager},
        {"DELETE /api/orgs/{id}/members/{id}", kOrgMember},
        {"DELETE /api/orgs/{id}/members/invite/{id}", kOrgManager},
        {"GET /api/notifications", kSignedIn},
        {"POST /api/notifications", kSignedIn},
        {"POST /api/notifications/read", kSignedIn},
        {"GET /api/update/{name}/{name}/{name}", kAnyone},
        {"GET /media/bg/{media}", kAnyone},
        {"GET /healthz", kAnyone},
    };
    return table;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class RouteRights : public ::testing::Test {
protected:
    RouteRights() {
        for (const char* name : {"stranger", "vic", "eve", "ann", "ov", "oe", "oa", "oo", "root"})
            people[name] = s.signup(name);
        auto granted = grant_admin(s.dir(), s.database_url(), "root@example.com");
        EXPECT_TRUE(granted.ok()) << granted.message();
        s.create_board(people["ann"], "pb");
        s.share_board(people["ann"], "pb", people["vic"], "viewer");
        s.share_board(people["ann"], "pb", people["eve"], "editor");
        org = s.create_org(people["oo"], "Org");
        s.add_to_org(people["oo"], org, people["ov"], "viewer");
        s.add_to_org(people["oo"], org, people["oe"], "member");
        s.add_to_org(people["oo"], org, people["oa"], "admin");
        s.create_board(people["oo"], "ob", org);
    }

    // The tokens that ask as `caller`: one per board the caller is asked on.
    using Askers = std::vector<std::pair<std::string, std::string>>;
    Askers askers(Caller caller, bool board_route) {
        auto on = [&](const char* name, const char* board) {
            return std::pair{people[name].token, std::string(board)};
        };
        switch (caller) {
            case Nobody: return {{"", "pb"}};
            case Stranger: return {on("stranger", "pb")};
            case Viewer: return board_route ? Askers{on("vic", "pb"), on("ov", "ob")}
                                             : Askers{on("ov", "ob")};
            case Editor: return board_route ? Askers{on("eve", "pb"), on("oe", "ob")}
                                            : Askers{on("oe", "ob")};
            case Admin: return {on("oa", "ob")};
            case Owner: return board_route ? Askers{on("ann", "pb"), on("oo", "ob")}
                                           : Askers{on("oo", "ob")};
            case ServiceAdmin: return {on("root", "pb")};
            case kCallers: break;
        }
        return {};
    }

    // A request's head as the transport gives it to the service.
    struct Head {
        std::vector<std::string> segments;
        std::string authorization;
        Request request;
        Head(std::string_view method, const std::string& path, const std::string& token)
            : segments(path_segments(path).value()), authorization(token.empty() ? "" : "Bearer " + token) {
            request.method = method;
            request.path = path;
            request.authorization = authorization;
            request.segments = segments;
        }
        Head(const Head&) = delete;  // the request points into the head
        Head& operator=(const Head&) = delete;
    };

    TestService s;
    std::map<std::string, Account> people;
    std::int64_t org = 0;
};

TEST_F(RouteRights, EveryCallerOnEveryRouteIsDecidedFromTheHead) {
    const auto routes = Service::routes();
    std::set<std::string> seen;
    for (const RouteFacts& route : routes) {
        const std::string name = route.method + " " + route.pattern;
        seen.insert(name);
        auto it = expected().find(name);
        ASSERT_NE(it, expected().end()) << "a route without its expected rights here: " << name;
        const bool board_route = route.pattern.find("{board}") != std::string::npos;
        for (int caller = 0; caller < kCallers; ++caller) {
            for (const auto& [token, board] : askers(static_cast<Caller>(caller), board_route)) {
                std::string path = replace_all(route.pattern, "{board}", board);
                path = replace_all(path, "/orgs/{id}", "/orgs/" + std::to_string(org));
                path = replace_all(path, "{id}", "7");
                path = replace_all(path, "{name}", "linux");
                path = replace_all(path, "{media}", std::string(32, 'a') + ".png");
                const Head head(route.method, path, token);
                const Admission admission = s.service().admit(head.request);
                const int status = admission.refusal ? admission.refusal->status : ok;
                const int want = it->second[static_cast<std::size_t>(caller)];
                EXPECT_EQ(status, want) << name << " by the " << kNames[caller] << " (" << path << ")";
                if (want == ok) continue;
                // The same refusal over HTTP, where the router checks before the handler.
                auto answer = s.call_with_header(route.method, path, head.authorization);
                EXPECT_EQ(answer.status, want) << name << " by the " << kNames[caller] << ": " << answer.raw;
                if (admission.refusal) {
                    EXPECT_EQ(answer.raw, admission.refusal->body) << name;
                }
            }
        }
    }
    EXPECT_EQ(seen.size(), expected().size()) << "an expected route the service no longer has";
}

TEST_F(RouteRights, TheHeadAloneRefusesUnknownRoutesAndLongBodies) {
    struct Case {
        const char* method;
        const char* path;
        std::size_t length;
        int status;
        std::size_t limit;
    };
    const Config& config = s.service().config();
    for (const Case& c : {Case{"GET", "/api/nothing", 0, 404, 0}, Case{"PATCH", "/api/me", 0, 405, 0},
                          Case{"PUT", "/api/boards/pb", config.max_board_bytes, ok, config.max_board_bytes},
                          Case{"PUT", "/api/boards/pb", config.max_board_bytes + 1, 413, config.max_board_bytes},
                          Case{"POST", "/api/orgs", config.max_json_bytes + 1, 413, config.max_json_bytes},
                          Case{"POST", "/api/boards/pb/background", config.max_body_bytes, ok, config.max_body_bytes}}) {
        const Head head(c.method, c.path, people["ann"].token);
        const Admission admission = s.service().admit(head.request, c.length);
        EXPECT_EQ(admission.refusal ? admission.refusal->status : ok, c.status) << c.method << " " << c.path;
        if (c.limit != 0) {
            EXPECT_EQ(admission.body_limit, c.limit) << c.method << " " << c.path;
        }
    }
    // An unauthenticated upload is refused before its body, whatever its size.
    const Head head("POST", "/api/boards", "");
    const Admission anonymous = s.service().admit(head.request, config.max_board_bytes);
    ASSERT_TRUE(anonymous.refusal);
    EXPECT_EQ(anonymous.refusal->status, 401);
    // The route table alone leaves the caller to admit(): it says only
    // that the route checks one, and where the request runs.
    const Admission routed = s.service().route(head.request, config.max_board_bytes);
    EXPECT_FALSE(routed.refusal);
    EXPECT_TRUE(routed.checks_caller);
    EXPECT_FALSE(routed.on_loop);
}

// An event loop answers only the static pages; every route of the table,
// each of which reads the database, runs on a worker.
TEST_F(RouteRights, OnlyThePagesRunOnTheLoops) {
    for (const RouteFacts& route : Service::routes())
        EXPECT_FALSE(route.on_loop) << route.method << " " << route.pattern;
    const std::string privacy = "/privacy", api_me = "/api/me", nobody;
    const Head page("GET", privacy, nobody);
    const Admission admission = s.service().route(page.request);
    EXPECT_TRUE(admission.on_loop);
    EXPECT_FALSE(admission.checks_caller);
    const Head me("GET", api_me, people["ann"].token);
    EXPECT_FALSE(s.service().route(me.request).on_loop);
}

// A repeat of an applied delete gets its first answer though the board is gone.
TEST_F(RouteRights, AKeyedRepeatIsAdmittedOnceItsBoardIsGone) {
    const std::string key(32, 'b');
    Head ann("DELETE", "/api/boards/pb", people["ann"].token);
    Request& head = ann.request;
    head.idempotency_key = key;
    EXPECT_EQ(s.service().handle(head).status, 200);
    EXPECT_FALSE(s.service().admit(head).refusal);
    EXPECT_EQ(s.service().handle(head).status, 200);
    const std::string other(32, 'c');
    head.idempotency_key = other;
    ASSERT_TRUE(s.service().admit(head).refusal);
    EXPECT_EQ(s.service().admit(head).refusal->status, 404);
}

}  // namespace
}  // namespace tv::server::testing
