// Who may do what: roles on private and organisation boards, board invites,
// organisations with their members, and moving a board between owners.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

// Sends an edit of the board as `who`, based on version `base`, and checks the status against
// `expect`. A mismatch prints the raw reply. The parsed body is returned so a caller can look
// further.
json put(TestService& s, const Account& who, const std::string& board, std::int64_t base, int expect) {
    auto r = s.call("PUT", "/api/boards/" + board, json{{"data", board_data(board, "edited")}, {"base_version", base}},
                    who.token);
    EXPECT_EQ(r.status, expect) << who.name << " PUT " << board << " -> " << r.raw;
    return r.body;
}

// Each share sets one account's role on a private board. An account with no share gets 404 on
// every route, so it cannot even tell that the board exists.
TEST(ServerSharing, PrivateBoardRolesFromInvites) {
    TestService s;
    auto ann = s.signup("ann"), vic = s.signup("vic"), eve = s.signup("eve"), zed = s.signup("zed");
    s.create_board(ann, "b1");
    s.share_board(ann, "b1", vic, "viewer");
    s.share_board(ann, "b1", eve, "editor");

    // The role shown in the board reply comes from the share made above: viewer for vic, editor
    // for eve.
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, vic.token).body["board"]["role"], "viewer");
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, eve.token).body["board"]["role"], "editor");
    // A board shared with vic shows up in vic's list, named by its owner rather than by vic.
    auto listed = s.call("GET", "/api/boards", std::nullopt, vic.token).body["boards"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["owner_name"], "ann");

    // A viewer who can see the board gets 403 with code "forbidden", not the 404 a stranger gets.
    auto viewer = s.call("PUT", "/api/boards/b1", json{{"data", board_data("b1", "x")}, {"base_version", 1}}, vic.token);
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.body["code"], "forbidden");
    // Eve's edit against version 1 succeeds and moves the board to version 2, which is why zed's
    // attempt below uses base 2.
    put(s, eve, "b1", 1, 200);
    // An editor may change the content but may neither delete the board nor share it further.
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1", std::nullopt, eve.token).status, 403);
    EXPECT_EQ(s.call("POST", "/api/boards/b1/access", json{{"email", zed.email}, {"role", "editor"}}, eve.token).status, 403);

    // A stranger learns nothing, whatever the request.
    for (auto [method, path] : {std::pair{"GET", "/api/boards/b1"}, {"DELETE", "/api/boards/b1"},
                                {"GET", "/api/boards/b1/access"}, {"DELETE", "/api/boards/b1/background"}})
        EXPECT_EQ(s.call(method, path, std::nullopt, zed.token).status, 404) << method << " " << path;
    // Zed sends the current version, so the 404 cannot come from a stale base; it comes from
    // having no access.
    put(s, zed, "b1", 2, 404);
    EXPECT_TRUE(s.call("GET", "/api/boards", std::nullopt, zed.token).body["boards"].empty());

    // Any account with access, even a viewer, may read the access list. The owner is reported
    // apart from the people list, so the list holds eve and vic, with eve first.
    auto access = s.call("GET", "/api/boards/b1/access", std::nullopt, vic.token);
    ASSERT_EQ(access.status, 200);
    EXPECT_EQ(access.body["role"], "viewer");
    EXPECT_EQ(access.body["scope"], "private");
    EXPECT_EQ(access.body["owner"]["id"], ann.id);
    ASSERT_EQ(access.body["people"].size(), 2u);
    EXPECT_EQ(access.body["people"][0]["name"], "eve");

    // The owner changes a level in place; a viewer may leave; the owner removes.
    auto changed = s.call("POST", "/api/boards/b1/access", json{{"email", "VIC@example.com"}, {"role", "editor"}}, ann.token);
    // The address is given in capitals, yet the reply says invited false and vic's role becomes
    // editor. The existing share is changed in place and no invite is sent.
    EXPECT_EQ(changed.body["invited"], false);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, vic.token).body["board"]["role"], "editor");
    // A viewer cannot remove anyone else, not even the owner's entry; removing their own entry on
    // the next line succeeds.
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/access/" + std::to_string(ann.id), std::nullopt, vic.token).status, 403);
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/access/" + std::to_string(vic.id), std::nullopt, vic.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, vic.token).status, 404);
    // The owner may remove any share; afterwards eve sees 404 like any stranger.
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/access/" + std::to_string(eve.id), std::nullopt, ann.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, eve.token).status, 404);
}

TEST(ServerSharing, InvitesBelongToTheInviteeOnly) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob");
    s.create_board(ann, "b1");
    // An address with no account gets a pending invite (invited true) instead of access.
    auto sent = s.call("POST", "/api/boards/b1/access", json{{"email", "newcomer@example.com"}, {"role", "viewer"}}, ann.token);
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body["invited"], true);
    auto pending = s.call("GET", "/api/boards/b1/access", std::nullopt, ann.token).body["invites"];
    ASSERT_EQ(pending.size(), 1u);
    auto invite = pending[0]["id"].get<std::int64_t>();
    // Only the invitee may accept. Bob gets 404 rather than 403, so he learns nothing about the
    // invite.
    EXPECT_EQ(s.call("POST", "/api/invites/" + std::to_string(invite) + "/accept", std::nullopt, bob.token).status, 404);
    // The owner sharing with their own address is refused as invalid input (422).
    EXPECT_EQ(s.call("POST", "/api/boards/b1/access", json{{"email", ann.email}, {"role", "viewer"}}, ann.token).status, 422);

    // Whoever signs up with the address later finds the invite.
    auto newcomer = s.signup("newcomer");
    auto me = s.call("GET", "/api/me", std::nullopt, newcomer.token);
    // The invite sent before this account existed is matched to it by address and counted at once.
    EXPECT_EQ(me.body["invite_count"], 1);
    auto invites = s.call("GET", "/api/invites", std::nullopt, newcomer.token).body["invites"];
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0]["kind"], "board");
    EXPECT_EQ(invites[0]["board_name"], "Board b1");
    EXPECT_EQ(invites[0]["invited_by"], "ann");
    EXPECT_EQ(invites[0]["role"], "viewer");
    // Declining removes the invite and grants nothing: the board stays at 404 and the count drops
    // to 0.
    EXPECT_EQ(s.call("POST", "/api/invites/" + std::to_string(invite) + "/decline", std::nullopt, newcomer.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, newcomer.token).status, 404);
    EXPECT_EQ(s.call("GET", "/api/me", std::nullopt, newcomer.token).body["invite_count"], 0);

    // A cancelled invite can no longer be accepted.
    s.call("POST", "/api/boards/b1/access", json{{"email", bob.email}, {"role", "editor"}}, ann.token);
    // Bob already has an account, and the share to him is still listed among his invites until he
    // acts on it.
    auto bobs = s.call("GET", "/api/invites", std::nullopt, bob.token).body["invites"][0]["id"].get<std::int64_t>();
    // The invitee cannot cancel through the board's access route (404); only the inviting side
    // can, as the next call shows.
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/access/invite/" + std::to_string(bobs), std::nullopt, bob.token).status, 404);
    EXPECT_EQ(s.call("DELETE", "/api/boards/b1/access/invite/" + std::to_string(bobs), std::nullopt, ann.token).status, 200);
    // Once cancelled, the invite id is gone for accepting too.
    EXPECT_EQ(s.call("POST", "/api/invites/" + std::to_string(bobs) + "/accept", std::nullopt, bob.token).status, 404);
}

// An address has one pending invite to each board and organisation: a second
// one gives it the new level, and an invite is cancelled only through what it
// leads to.
TEST(ServerSharing, InvitesAreKeptPerBoardAndOrganisation) {
    // Two boards and one organisation give three separate places that invites can belong to.
    TestService s;
    auto ann = s.signup("ann");
    s.create_board(ann, "b1");
    s.create_board(ann, "b2");
    // The organisation's members path doubles as the place where its invites are sent and listed.
    const std::string org = "/api/orgs/" + std::to_string(s.create_org(ann, "Acme")) + "/members";
    // Where invites are sent and listed, and cancelled by id.
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"/api/boards/b1/access", "/api/boards/b1/access/invite/"},
        {"/api/boards/b2/access", "/api/boards/b2/access/invite/"},
        {org, org + "/invite/"}};
    // Lists the pending invites at a path, read as ann.
    auto pending = [&](const std::string& path) { return s.call("GET", path, std::nullopt, ann.token).body["invites"]; };

    std::vector<std::int64_t> ids;
    // For each place, a viewer invite is followed by an editor invite to the same address. Exactly
    // one remains, with role editor, so the second replaced the first's level.
    for (const auto& [path, cancel] : targets) {
        for (const char* role : {"viewer", "editor"}) {
            auto sent = s.call("POST", path, json{{"email", "new@example.com"}, {"role", role}}, ann.token);
            ASSERT_EQ(sent.status, 200) << path << " " << sent.raw;
            EXPECT_EQ(sent.body["invited"], true);
        }
        auto invites = pending(path);
        ASSERT_EQ(invites.size(), 1u) << path;
        EXPECT_EQ(invites[0]["role"], "editor") << path;
        ids.push_back(invites[0]["id"].get<std::int64_t>());
    }
    // Each invite id is tried through the cancel route of every other place: with three places
    // that makes six attempts, all of which must give 404.
    for (std::size_t through = 0; through < targets.size(); ++through)
        for (std::size_t of = 0; of < targets.size(); ++of) {
            if (of == through) continue;
            auto r = s.call("DELETE", targets[through].second + std::to_string(ids[of]), std::nullopt, ann.token);
            EXPECT_EQ(r.status, 404) << targets[through].second << " cancelled an invite of " << targets[of].first;
        }
    // Those failed cancels left each invite in place; its own route then removes it and the list
    // empties.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(pending(targets[i].first).size(), 1u) << targets[i].first;
        EXPECT_EQ(s.call("DELETE", targets[i].second + std::to_string(ids[i]), std::nullopt, ann.token).status, 200);
        EXPECT_TRUE(pending(targets[i].first).empty()) << targets[i].first;
    }
}

// An organisation role decides a member's role on every board of that organisation.
TEST(ServerSharing, OrganisationRolesGiveBoardRoles) {
    TestService s;
    auto own = s.signup("own"), adm = s.signup("adm"), edi = s.signup("edi"), vie = s.signup("vie"), out = s.signup("out");
    auto org = s.create_org(own, "Acme");
    s.add_to_org(own, org, adm, "admin");
    s.add_to_org(adm, org, edi, "editor");
    s.add_to_org(adm, org, vie, "viewer");

    auto me = s.call("GET", "/api/me", std::nullopt, edi.token).body;
    ASSERT_EQ(me["orgs"].size(), 1u);
    // member_count is 4: own, adm, edi and vie; out was never added.
    EXPECT_EQ(me["orgs"][0], (json{{"id", org}, {"name", "Acme"}, {"role", "editor"}, {"member_count", 4}}));

    // An organisation board has no owner name. Its creator gets their organisation role, here
    // editor, not owner.
    auto board = s.create_board(edi, "ob", org);
    EXPECT_EQ(board["scope"], "org");
    EXPECT_EQ(board["org_name"], "Acme");
    EXPECT_EQ(board["owner_name"], nullptr);
    EXPECT_EQ(board["role"], "editor");
    // A viewer may not create organisation boards (403). For an outsider the organisation does not
    // exist (404).
    auto refused = s.call("POST", "/api/boards", json{{"id", "vb"}, {"data", board_data("vb", "x")}, {"org_id", org}}, vie.token);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(s.call("POST", "/api/boards", json{{"id", "xb"}, {"data", board_data("xb", "x")}, {"org_id", org}}, out.token).status, 404);

    // Organisation owners and admins both act as board owners; editors and viewers keep their own
    // level.
    for (auto [who, role] : {std::pair{own, "owner"}, {adm, "owner"}, {edi, "editor"}, {vie, "viewer"}})
        EXPECT_EQ(s.call("GET", "/api/boards/ob", std::nullopt, who.token).body["board"]["role"], role) << who.name;
    EXPECT_EQ(s.call("GET", "/api/boards/ob", std::nullopt, out.token).status, 404);
    put(s, vie, "ob", 1, 403);
    EXPECT_EQ(s.call("DELETE", "/api/boards/ob", std::nullopt, edi.token).status, 403);

    // One member may get a level of their own on one board.
    EXPECT_EQ(s.call("POST", "/api/boards/ob/access", json{{"email", vie.email}, {"role", "editor"}}, edi.token).status, 403);
    // An admin may give one member a board-level role of their own. Because vie is a member, this
    // is set directly (invited false).
    auto level = s.call("POST", "/api/boards/ob/access", json{{"email", vie.email}, {"role", "editor"}}, adm.token);
    EXPECT_EQ(level.status, 200);
    EXPECT_EQ(level.body["invited"], false);
    // No edit was made to ob before, so base 1 is current and vie's edit, now allowed, succeeds.
    put(s, vie, "ob", 1, 200);
    // A board-level role on an organisation board is only for members; others get code
    // "not_member".
    EXPECT_EQ(s.call("POST", "/api/boards/ob/access", json{{"email", out.email}, {"role", "editor"}}, adm.token).body["code"], "not_member");

    // Leaving the organisation ends access to its boards.
    EXPECT_EQ(s.call("DELETE", "/api/orgs/" + std::to_string(org) + "/members/" + std::to_string(vie.id), std::nullopt, vie.token).status, 200);
    // The board-level role given to vie above lapses with the membership.
    EXPECT_EQ(s.call("GET", "/api/boards/ob", std::nullopt, vie.token).status, 404);
}

// The organisation refuses any change that would leave it with no owner, and only owners may make
// owners.
TEST(ServerSharing, OrganisationAlwaysKeepsAnOwner) {
    TestService s;
    auto own = s.signup("own"), adm = s.signup("adm"), mem = s.signup("mem");
    auto org = s.create_org(own, "Acme");
    auto base = "/api/orgs/" + std::to_string(org);
    s.add_to_org(own, org, adm, "admin");
    s.add_to_org(own, org, mem, "editor");

    auto members = s.call("GET", base + "/members", std::nullopt, mem.token);
    ASSERT_EQ(members.status, 200);
    EXPECT_EQ(members.body["members"].size(), 3u);
    // Non-members get 404 on the member list, hiding the organisation.
    EXPECT_EQ(s.call("GET", base + "/members", std::nullopt, s.signup("out").token).status, 404);

    EXPECT_EQ(s.call("POST", base + "/members", json{{"email", "x@example.com"}, {"role", "editor"}}, mem.token).status, 403);
    // An admin may add members but may not make anyone an owner.
    EXPECT_EQ(s.call("POST", base + "/members", json{{"email", mem.email}, {"role", "owner"}}, adm.token).status, 403);
    EXPECT_EQ(s.call("DELETE", base + "/members/" + std::to_string(own.id), std::nullopt, adm.token).status, 403);
    // Even the owner cannot leave while being the only owner: 409 with code "last_owner".
    auto last = s.call("DELETE", base + "/members/" + std::to_string(own.id), std::nullopt, own.token);
    EXPECT_EQ(last.status, 409);
    EXPECT_EQ(last.body["code"], "last_owner");
    // Lowering the last owner to admin is refused the same way.
    EXPECT_EQ(s.call("POST", base + "/members", json{{"email", own.email}, {"role", "admin"}}, own.token).body["code"], "last_owner");

    // With a second owner the first may go.
    EXPECT_EQ(s.call("POST", base + "/members", json{{"email", adm.email}, {"role", "owner"}}, own.token).status, 200);
    // adm was made an owner just before, so own may now leave.
    EXPECT_EQ(s.call("DELETE", base + "/members/" + std::to_string(own.id), std::nullopt, own.token).status, 200);

    // An address without an account becomes a pending organisation invite.
    auto invited = s.call("POST", base + "/members", json{{"email", "later@example.com"}, {"role", "viewer"}}, adm.token);
    EXPECT_EQ(invited.body["invited"], true);
    auto invite = s.call("GET", base + "/members", std::nullopt, adm.token).body["invites"][0]["id"].get<std::int64_t>();
    // Cancelling an organisation invite takes an admin or owner; an editor gets 403.
    EXPECT_EQ(s.call("DELETE", base + "/members/invite/" + std::to_string(invite), std::nullopt, mem.token).status, 403);
    EXPECT_EQ(s.call("DELETE", base + "/members/invite/" + std::to_string(invite), std::nullopt, adm.token).status, 200);

    s.create_board(adm, "ob", org);
    EXPECT_EQ(s.call("DELETE", base, std::nullopt, mem.token).status, 403);
    // adm is an owner by now. Deleting the organisation also takes its boards with it, so ob is
    // gone for adm too.
    EXPECT_EQ(s.call("DELETE", base, std::nullopt, adm.token).status, 200);
    EXPECT_EQ(s.call("GET", "/api/boards/ob", std::nullopt, adm.token).status, 404);
    // Former members lose the organisation from their own listing.
    EXPECT_TRUE(s.call("GET", "/api/me", std::nullopt, mem.token).body["orgs"].empty());
}

// Moving a board between a private owner and an organisation changes who may reach it. A dry run
// names those who would lose access without changing anything.
TEST(ServerSharing, MovingABoardNamesWhoLosesAccessAndKeepsTheVersion) {
    TestService s;
    auto ann = s.signup("ann"), bob = s.signup("bob"), cat = s.signup("cat");
    auto org = s.create_org(ann, "Acme");
    s.add_to_org(ann, org, bob, "viewer");
    s.create_board(ann, "b1");
    s.share_board(ann, "b1", cat, "editor");
    // Ann's edit takes the board to version 2 before any move.
    put(s, ann, "b1", 1, 200);

    // Only cat is listed: her share does not carry over to an organisation board. Bob gains access
    // through his membership, so he is not listed.
    auto dry = s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", org}, {"dry_run", true}}, ann.token);
    ASSERT_EQ(dry.status, 200) << dry.raw;
    EXPECT_EQ(dry.body["losing"], json::array({"cat"}));
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, bob.token).status, 404) << "a dry run changes nothing";
    // An editor may not move a board.
    EXPECT_EQ(s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", org}}, cat.token).status, 403);
    // An organisation that ann does not belong to, or that does not exist, gives 404.
    EXPECT_EQ(s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", org + 1}}, ann.token).status, 404);

    auto moved = s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", org}}, ann.token);
    ASSERT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body["board"]["scope"], "org");
    // The move leaves the version at 2, so clients holding version 2 can still edit.
    EXPECT_EQ(moved.body["board"]["version"], 2);
    // After the move, bob's organisation role reaches the board and cat's private share no longer
    // does.
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, bob.token).body["board"]["role"], "viewer");
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, cat.token).status, 404);

    // A null org_id moves the board back to private. Organisation members then lose access, so bob
    // is listed.
    auto back = s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", nullptr}, {"dry_run", true}}, ann.token);
    EXPECT_EQ(back.body["losing"], json::array({"bob"}));
    EXPECT_EQ(s.call("PATCH", "/api/boards/b1/owner", json{{"org_id", nullptr}}, ann.token).body["board"]["scope"], "private");
    EXPECT_EQ(s.call("GET", "/api/boards/b1", std::nullopt, bob.token).status, 404);
}

}  // namespace
}  // namespace tv::server::testing

namespace tv::server::testing {
namespace {

// A right taken away after the router checked it and before the handler's
// transaction: the handler reads it again and refuses.
TEST(ServerSharing, ARightLostBetweenTheChecksAndTheChangeRefusesTheChange) {
    // Both the test and the hook read and write armed_path and in_between, so they do so only
    // under this lock.
    std::mutex mutex;
    std::string armed_path;            // the request to come between with
    std::function<void()> in_between;  // what happens there
    // The configuration hook after_checks runs with the request path once the router's checks have
    // passed and before the handler changes anything.
    TestService s([&](Config& c) {
        c.after_checks = [&](std::string_view path) {
            // The change is moved out under the lock and run after releasing it. The change is
            // itself a request that reaches this hook again, and that call would otherwise try to
            // lock the same mutex while it is held.
            std::function<void()> change;
            {
                std::lock_guard lock(mutex);
                // Only the armed path fires, and clearing it makes each arming fire once. In the
                // last case, the change is a POST to the same members path as the request, and the
                // cleared path stops it from firing again.
                if (path != armed_path) return;
                armed_path.clear();
                change = std::move(in_between);
            }
            change();
        };
    });
    auto ann = s.signup("ann"), eve = s.signup("eve"), bob = s.signup("bob"), zed = s.signup("zed");
    s.create_board(ann, "b1");
    const auto org = s.create_org(ann, "Org");
    const std::string org_path = "/api/orgs/" + std::to_string(org);
    s.add_to_org(ann, org, bob, "admin");
    s.create_board(ann, "o1", org);
    // Builds a change that makes one request as ann and expects 200. The method, path and body are
    // copied into the closure because the arguments do not outlive this call.
    auto as_ann = [&](const std::string& method, const std::string& path, std::optional<json> body) {
        return [&, method, path, body] { EXPECT_EQ(s.call(method, path, body, ann.token).status, 200) << path; };
    };
    // For each case, `before` grants the right, the request is armed, and `between` takes the
    // right away after the checks. A right that is lowered gives 403; a right that is removed
    // entirely gives 404.
    const struct {
        const char* what;
        std::function<void()> before;  // gives the right
        std::string method, path;
        json body;
        const Account& who;
        std::function<void()> between;  // takes it away
        int status;
    } cases[] = {
        {"an editor made a viewer", [&] { s.share_board(ann, "b1", eve, "editor"); }, "PUT", "/api/boards/b1",
         json{{"base_version", 1}, {"data", board_data("b1", "Late")}}, eve,
         as_ann("POST", "/api/boards/b1/access", json{{"email", eve.email}, {"role", "viewer"}}), 403},
        {"an editor removed", as_ann("POST", "/api/boards/b1/access", json{{"email", eve.email}, {"role", "editor"}}),
         "POST", "/api/boards/b1/background", json{{"image", small_png_base64()}}, eve,
         as_ann("DELETE", "/api/boards/b1/access/" + std::to_string(eve.id), std::nullopt), 404},
        {"a member removed from the organization", [] {}, "DELETE", "/api/boards/o1", json(nullptr), bob,
         as_ann("DELETE", org_path + "/members/" + std::to_string(bob.id), std::nullopt), 404},
        {"an admin made an editor", [&] { s.add_to_org(ann, org, bob, "admin"); }, "POST", org_path + "/members",
         json{{"email", zed.email}, {"role", "viewer"}}, bob,
         as_ann("POST", org_path + "/members", json{{"email", bob.email}, {"role", "editor"}}), 403},
    };
    // Cases run in order and build on one another: the second raises eve back to editor after the
    // first lowered her, and the fourth adds bob back after the third removed him.
    for (const auto& c : cases) {
        c.before();
        {
            std::lock_guard lock(mutex);
            armed_path = c.path;
            in_between = c.between;
        }
        // A null body in the table means the request is sent without a body.
        auto r = s.call(c.method, c.path, c.body.is_null() ? std::nullopt : std::optional<json>(c.body), c.who.token);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
        // An empty armed_path proves the hook fired, so the right really was taken away between
        // the checks and the change.
        EXPECT_TRUE(armed_path.empty()) << c.what << ": the change came between";
    }
    // Nothing of the refused changes happened.
    auto b1 = s.call("GET", "/api/boards/b1", std::nullopt, ann.token);
    // Version 1 means the first case's late edit was not stored.
    EXPECT_EQ(b1.body["board"]["version"], 1);
    // No board has a background, so the second case's upload was not stored.
    EXPECT_EQ(s.query_integer("SELECT COUNT(*) FROM boards WHERE background IS NOT NULL"), 0);
    // o1 still exists: the third case's delete was refused.
    EXPECT_EQ(s.call("GET", "/api/boards/o1", std::nullopt, ann.token).status, 200);
    // No invite is pending, so the fourth case's add of zed did not happen.
    EXPECT_EQ(s.call("GET", org_path + "/members", std::nullopt, ann.token).body["invites"].size(), 0u);
}

}  // namespace
}  // namespace tv::server::testing
