// The View transport to the page: a sequence of Views encoded as messages and
// rebuilt by a decoder that follows the page's rules (web/src/bridge.ts)
// yields, message by message, exactly the JSON text of each View.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "main/files.hpp"
#include "main/view_channel.hpp"
#include "support/builders.hpp"

namespace tv {
namespace {

using Json = nlohmann::ordered_json;
using testing::make_board;
using testing::make_card;

// The page's side: holds the last View with its board revisions.
struct Page {
    std::uint64_t seq = 0;
    Json view;
    std::vector<std::uint64_t> revs;
    std::vector<bool> pending;  // per board: held as a head or light

    // Applies a message; false when the page cannot rebuild it (and keeps what it held).
    bool apply(const std::string& text) {
        const Json message = Json::parse(text);
        const std::uint64_t base = message["base"];
        if (base != 0 && (view.is_null() || base != seq)) return false;
        const bool alone = base == 0;
        std::map<std::uint64_t, Json> by_rev;  // the boards held light or whole
        std::map<std::uint64_t, bool> light;   // by revision: held light
        if (!alone)
            for (std::size_t i = 0; i < revs.size(); ++i)
                if (!pending[i] || light_revs.contains(revs[i])) {
                    by_rev[revs[i]] = view["state"]["boards"][i];
                    light[revs[i]] = pending[i];
                }
        Json boards = alone ? Json::array() : view["state"]["boards"];
        std::vector<std::uint64_t> next_revs = alone ? std::vector<std::uint64_t>{} : revs;
        std::vector<bool> next_pending = alone ? std::vector<bool>{} : pending;
        if (message.contains("boards")) {
            boards = Json::array();
            next_revs.clear();
            next_pending.clear();
            std::set<std::uint64_t> next_light;
            for (const Json& entry : message["boards"]) {
                auto board = rebuild(entry, by_rev, light);
                if (!board) return false;
                boards.push_back(*board);
                const std::uint64_t rev = entry.is_array() ? entry[1].get<std::uint64_t>() : entry["rev"].get<std::uint64_t>();
                next_revs.push_back(rev);
                const bool is_light = entry.is_array() ? light[rev] : entry.contains("light");
                if (is_light) next_light.insert(rev);
                next_pending.push_back(is_light || (entry.is_object() && entry.contains("head")));
            }
            light_revs = std::move(next_light);
        } else if (alone) {
            return false;
        }
        Json next = Json::object();
        for (const std::string_view field : json::field_names<View>()) {
            const std::string name(field);
            if (name == "state")
                next["state"] = Json{{"boards", boards}};
            else if (message.contains(name))
                next[name] = message[name];
            else if (!alone)
                next[name] = view[name];
            else
                return false;
        }
        view = std::move(next);
        revs = std::move(next_revs);
        pending = std::move(next_pending);
        seq = message["seq"];
        return true;
    }

    std::set<std::uint64_t> light_revs;  // the revisions of the boards held light

    static std::optional<Json> rebuild(const Json& entry, const std::map<std::uint64_t, Json>& by_rev,
                                       std::map<std::uint64_t, bool>& light) {
        if (entry.is_array()) {
            auto found = by_rev.find(entry[1]);
            if (found == by_rev.end() || found->second["id"] != entry[0]) return std::nullopt;
            return found->second;
        }
        if (entry.contains("board")) return entry["board"];
        if (entry.contains("head")) return entry["head"];
        if (entry.contains("light")) return entry["light"];
        auto found = by_rev.find(entry["from"]);
        if (found == by_rev.end() || found->second["id"] != entry["id"] || light[entry["from"]]) return std::nullopt;
        Json board = found->second;
        if (entry.contains("set"))
            for (const auto& [key, value] : entry["set"].items()) board[key] = value;
        if (entry.contains("cards")) {
            Json cards = Json::array();
            for (const Json& part : entry["cards"]) {
                if (part.is_object()) {
                    cards.push_back(part);
                    continue;
                }
                const std::size_t start = part[0];
                const std::size_t count = part[1];
                if (start + count > found->second["cards"].size()) return std::nullopt;
                for (std::size_t k = start; k < start + count; ++k) cards.push_back(found->second["cards"][k]);
            }
            board["cards"] = std::move(cards);
        }
        return board;
    }
};

Board board_with_cards(const std::string& id, int cards) {
    Board b = make_board(id);
    for (int i = 0; i < cards; ++i) {
        Card c = make_card(id + "-c" + std::to_string(i), "todo");
        c.description = std::string(100, 'd');
        c.activity.push_back(Activity{id + "-a" + std::to_string(i), "Moved from \u201cTo do\u201d", "2024-01-02T00:00:00.000Z", false});
        b.cards.push_back(std::move(c));
    }
    return b;
}

View signed_in(BoardSet boards) {
    View v;
    v.user = User{7, "ann@example.com", "Ann", false};
    v.boards = std::move(boards);
    for (const Board& b : v.boards) v.meta[b.id] = BoardFacts{b.id, "private", {}, {}, "Ann", "owner", 1, "", {}};
    v.sync = make_sync_status(SyncState::Synced);
    return v;
}

std::string compact_card(const Card& card) {
    std::string out;
    json::write_compact(out, card);
    return out;
}

std::string whole(const View& v) { return Json::parse(serialize_view(v)).dump(); }

// Encodes `view`, applies it on `page`, checks the rebuilt View and answers the message.
Json send(ViewChannel& channel, Page& page, const View& view, bool rest = false) {
    const std::string message = rest ? channel.encode_rest(view) : channel.encode(view);
    EXPECT_TRUE(page.apply(message)) << message.substr(0, 300);
    EXPECT_EQ(page.view.dump(), whole(view));
    return Json::parse(message);
}

// The View as a page holding the boards of `heads` as heads and the board
// `light` light shows it.
std::string with_heads(const View& v, const std::vector<std::string>& heads, const std::string& light = "") {
    Json view = Json::parse(serialize_view(v));
    for (Json& board : view["state"]["boards"]) {
        if (std::find(heads.begin(), heads.end(), board["id"]) != heads.end()) board.erase("cards");
        if (board["id"] == light)
            for (Json& card : board["cards"]) card["activity"] = Json::array();
    }
    return view.dump();
}

std::size_t non_member_keys(const Json& message) { return message.size() - 2; }  // less seq and base

class ViewChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        start = signed_in(BoardSet({board_with_cards("b1", 200), board_with_cards("b2", 200), board_with_cards("b3", 3)}));
        const Json first = send(channel, page, start);
        EXPECT_EQ(first["base"], 0);
        EXPECT_EQ(first["boards"].size(), 3u);
    }
    ViewChannel channel;
    Page page;
    View start;
};

TEST_F(ViewChannelTest, OneCardTravelsAloneAmongItsBoardsCards) {
    View next = start;
    Board b1 = next.boards[0];
    b1.cards[57].title = "Moved";
    b1.cards[57].list_id = "doing";
    std::rotate(b1.cards.begin() + 10, b1.cards.begin() + 57, b1.cards.begin() + 58);  // to position 10
    next.boards.replace(0, std::move(b1));
    next.sync = make_sync_status(SyncState::Saving);

    const Json message = send(channel, page, next);
    const std::string text = message.dump();
    EXPECT_LT(text.size(), 1500u) << text;
    EXPECT_EQ(message["boards"][1], Json::array({"b2", next.boards.revision(1)}));
    const Json& entry = message["boards"][0];
    EXPECT_FALSE(entry.contains("set"));
    EXPECT_EQ(entry["cards"], Json::parse(R"([[0,10],)" + compact_card(next.boards[0].cards[10]) +
                                          R"(,[10,47],[58,142]])"));
    EXPECT_EQ(message["sync"], Json::parse(R"({"state":"saving","message":null})"));
    EXPECT_EQ(non_member_keys(message), 2u);  // the boards and the sync status
}

TEST_F(ViewChannelTest, ChangesOfBoardsMembersListsAndTheBoardList) {
    struct Case {
        const char* name;
        std::function<void(View&)> change;
        std::size_t largest;  // bytes the message may take
    };
    const std::vector<Case> cases = {
        {"a board renamed carries only its name", [](View& v) {
             Board b = v.boards[1];
             b.name = "Renamed";
             v.boards.replace(1, std::move(b));
         }, 200},
        {"a list added carries the lists", [](View& v) {
             Board b = v.boards[2];
             b.lists.push_back(List{"later", "Later", false, {}, {}});
             v.boards.replace(2, std::move(b));
         }, 600},
        {"a new board comes whole", [](View& v) {
             v.boards.push_back(board_with_cards("b4", 2));
             v.meta["b4"] = BoardFacts{"b4", "private", {}, {}, "Ann", "owner", 0, "", {}};
         }, 8000},
        {"a deleted board leaves the list", [](View& v) {
             v.boards.erase_id("b2");
             v.meta.erase("b2");
         }, 1000},
        {"boards reordered", [](View& v) {
             v.boards.stable_sort([](const Board& a, const Board& b) { return a.id > b.id; });
         }, 200},
        {"all cards of a board removed", [](View& v) {
             Board b = v.boards[0];
             b.cards.clear();
             v.boards.replace(0, std::move(b));
         }, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View next = start;
        c.change(next);
        const Json message = send(channel, page, next);
        EXPECT_LT(message.dump().size(), c.largest) << message.dump();
        start = next;
    }
}

TEST_F(ViewChannelTest, ThePushAfterAnAnswerCarriesOnlyTheSyncStatus) {
    View answer = start;
    answer.sync = make_sync_status(SyncState::Saving);
    send(channel, page, answer);

    const Json same = send(channel, page, answer);
    EXPECT_EQ(non_member_keys(same), 0u) << same.dump();

    View synced = answer;
    synced.sync = make_sync_status(SyncState::Offline, "Offline: your changes are kept on this PC and will sync when you're back online.");
    const Json only_sync = send(channel, page, synced);
    EXPECT_EQ(non_member_keys(only_sync), 1u) << only_sync.dump();
    EXPECT_TRUE(only_sync.contains("sync"));
}

TEST_F(ViewChannelTest, SignOutAndSignInAgain) {
    View out;  // as after a sign-out: no user, no boards, no facts
    const Json message = send(channel, page, out);
    EXPECT_EQ(message["boards"], Json::array());
    EXPECT_TRUE(message["user"].is_null());

    send(channel, page, start);  // the same boards again: given whole, the page holds none
}

TEST_F(ViewChannelTest, AnOlderViewAfterANewerOneIsRebuiltAsItIs) {
    // Views reach the page in the order they are written, not built: an
    // upload task's View built before an edit may follow the edit's answer.
    View older = start;
    older.sync = make_sync_status(SyncState::Saving);
    View newer = older;
    Board b3 = newer.boards[2];
    b3.cards.push_back(make_card("new", "todo"));
    newer.boards.replace(2, std::move(b3));

    send(channel, page, newer);
    const Json message = send(channel, page, older);
    EXPECT_EQ(message["boards"][2]["from"], newer.boards.revision(2));
    send(channel, page, newer);
}

TEST_F(ViewChannelTest, APageThatMissedAMessageIsRefusedUntilTheChannelStartsOver) {
    View next = start;
    Board b1 = next.boards[0];
    b1.cards.pop_back();
    next.boards.replace(0, std::move(b1));
    (void)channel.encode(next);  // never reaches the page

    View later = next;
    later.invite_count = 2;
    Page before = page;
    EXPECT_FALSE(page.apply(channel.encode(later)));
    EXPECT_EQ(page.view, before.view);

    channel.reset();
    const Json again = send(channel, page, later);
    EXPECT_EQ(again["base"], 0);
    EXPECT_GT(again["seq"], before.seq);
}

// The first View leads with the board the page opens, light (its cards
// without their activity); the others follow as heads until the page asks for
// the rest, which brings the light board whole first.
TEST(ViewChannelLeadTest, TheShownBoardFirstThenTheRestWithAnEditBetween) {
    View start = signed_in(BoardSet({board_with_cards("b1", 200), board_with_cards("b2", 200), board_with_cards("b3", 3)}));
    ViewChannel channel;
    Page page;

    const std::string lead = channel.encode_leading(start, "b2");
    ASSERT_TRUE(page.apply(lead));
    EXPECT_EQ(page.view.dump(), with_heads(start, {"b1", "b3"}, "b2"));
    EXPECT_TRUE(channel.partial());
    EXPECT_EQ(lead.find("b1-c0"), std::string::npos);  // no card of the other boards
    EXPECT_EQ(lead.find("b2-a0"), std::string::npos);  // no activity of the shown board
    const Json first = Json::parse(lead);
    EXPECT_EQ(first["base"], 0);
    EXPECT_TRUE(first["boards"][1].contains("light"));
    EXPECT_EQ(first["boards"][0]["head"]["name"], start.boards[0].name);

    // A change of another board leaves the light board held as it is; a
    // change of the light board itself sends it light again, never as a change
    // of the light one.
    View other = start;
    Board b3 = other.boards[2];
    b3.name = "Renamed";
    other.boards.replace(2, std::move(b3));
    const std::string renamed = channel.encode(other);
    ASSERT_TRUE(page.apply(renamed));
    EXPECT_EQ(page.view.dump(), with_heads(other, {"b1", "b3"}, "b2"));
    EXPECT_TRUE(Json::parse(renamed)["boards"][1].is_array());
    View edited = other;
    Board b2 = edited.boards[1];
    b2.cards[5].title = "Edited";
    edited.boards.replace(1, std::move(b2));
    edited.sync = make_sync_status(SyncState::Saving);
    const std::string answer = channel.encode(edited);
    ASSERT_TRUE(page.apply(answer));
    EXPECT_EQ(page.view.dump(), with_heads(edited, {"b1", "b3"}, "b2"));
    EXPECT_TRUE(Json::parse(answer)["boards"][1].contains("light"));

    // A board made meanwhile is a head too. The rest comes in parts of about
    // the budget, the boards in order but the light one whole in the first
    // part whatever its place, and then they are all whole.
    View created = edited;
    created.boards.push_back(board_with_cards("b4", 2));
    ASSERT_TRUE(page.apply(channel.encode(created)));
    EXPECT_EQ(page.view.dump(), with_heads(created, {"b1", "b3", "b4"}, "b2"));
    ASSERT_TRUE(page.apply(channel.encode_rest(created, 100)));
    EXPECT_EQ(page.view.dump(), with_heads(created, {"b3", "b4"}));
    EXPECT_TRUE(channel.partial());
    const Json rest = send(channel, page, created, true);
    EXPECT_TRUE(rest["boards"][1].is_array());  // the shown board, held
    EXPECT_FALSE(channel.partial());

    // From then on the channel is as before: a change travels alone.
    View later = created;
    later.invite_count = 4;
    EXPECT_EQ(non_member_keys(send(channel, page, later)), 1u);
}

TEST(ViewChannelLeadTest, AShownBoardThatIsGoneLeadsWithTheFirst) {
    const View start = signed_in(BoardSet({board_with_cards("b1", 20), board_with_cards("b2", 20)}));
    for (const char* shown : {"gone", ""}) {
        SCOPED_TRACE(shown);
        ViewChannel channel;
        Page page;
        ASSERT_TRUE(page.apply(channel.encode_leading(start, shown)));
        EXPECT_EQ(page.view.dump(), with_heads(start, {"b2"}, "b1"));
        send(channel, page, start, true);
    }
    // No boards at all: nothing is left to come.
    ViewChannel channel;
    Page page;
    ASSERT_TRUE(page.apply(channel.encode_leading(View{}, "b1")));
    EXPECT_EQ(page.view.dump(), whole(View{}));
    EXPECT_FALSE(channel.partial());
}


// A View whose every member has a value of its own (`k` makes another).
View distinct_view(int k) {
    const std::string n = std::to_string(k);
    View v;
    v.user = User{100 + k, "u" + n + "@example.com", "User " + n, k % 2 == 1};
    v.boards = BoardSet({board_with_cards("b" + n, 2)});
    v.meta["b" + n] = BoardFacts{"b" + n, "org", 300 + k, "Org " + n, "Owner " + n, "editor", 40 + k,
                                 "2024-0" + n + "-01T00:00:00.000Z", "Editor " + n};
    v.orgs = {Org{300 + k, "Org " + n, "admin", 5 + k}};
    v.sync = make_sync_status(k % 2 == 1 ? SyncState::Offline : SyncState::Error, "Message " + n);
    v.set_aside = {SetAsideFile{"/d/set-aside-" + n, SetAsideKind::CloudCache, UnsentEdits::Some}};
    v.local_boards = static_cast<std::uint32_t>(10 + k);
    v.imported_local = k % 2 == 1;
    v.invite_count = 20 + k;
    v.notification_count = 30 + k;
    return v;
}

// Each member of the View, declared once, travels the same through
// serialize_view and the channel, whole and as a change, in its place; and the
// page's list of the members is this one.
TEST(ViewMembers, EveryMemberTravelsThroughBothWritersAndThePageListsEachOne) {
    const auto names = json::field_names<View>();
    const View first = distinct_view(1);
    const View second = distinct_view(2);
    for (const View* v : {&first, &second}) {
        const Json whole_view = Json::parse(serialize_view(*v));
        std::vector<std::string> keys, values;
        for (const auto& [key, value] : whole_view.items()) {
            keys.push_back(key);
            values.push_back(value.dump());
        }
        EXPECT_EQ(keys, std::vector<std::string>(names.begin(), names.end()));
        std::sort(values.begin(), values.end());
        EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end()) << whole_view.dump();
    }

    ViewChannel channel;
    Page page;
    send(channel, page, first);
    const Json change = send(channel, page, second);
    std::vector<std::string> carried;
    for (const auto& [key, value] : change.items()) carried.push_back(key);
    std::vector<std::string> expected = {"seq", "base", "boards"};
    for (const auto name : names)
        if (name != "state") expected.emplace_back(name);
    EXPECT_EQ(carried, expected);

    const std::string types = read_file(std::string(TAVRELLO_SOURCE_DIR) + "/web/src/types.ts").value_or("");
    std::smatch list;
    ASSERT_TRUE(std::regex_search(types, list, std::regex(R"(VIEW_MEMBERS = \[([^\]]*)\])")));
    std::vector<std::string> page_names;
    const std::string items = list[1];
    const std::regex quoted("'([a-z_]+)'");
    for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted); it != std::sregex_iterator(); ++it)
        page_names.push_back((*it)[1]);
    EXPECT_EQ(page_names, std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace tv
