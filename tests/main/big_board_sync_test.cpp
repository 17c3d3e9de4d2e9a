// A board of 5,000 cards makes the round trip between the desktop's cloud
// client and the real service: sent packed, stored, and fetched back whole.
#ifdef TAVRELLO_WITH_SERVER

#include <gtest/gtest.h>

#include <future>

#include "../../bench/dataset.hpp"
#include "cloud/cloud_client.hpp"
#include "model/board_json.hpp"
#include "server/harness.hpp"

namespace tv::testing {
namespace {

using nlohmann::json;
using server::testing::TestService;

TEST(BigBoardWithService, FiveThousandCardsRoundTrip) {
    TestService service([](server::Config& c) {
        c.max_board_bytes = server::Config{}.max_board_bytes;
        c.max_body_bytes = server::Config{}.max_body_bytes;
    });
    auto ann = service.signup("ann");
    // Every card of the benchmark's data set on one board.
    auto boards = bench::make_data_set();
    Board big = boards[0];
    for (std::size_t b = 1; b < boards.size(); ++b)
        for (Card card : boards[b].cards) {
            card.list_id = big.lists[card.number % 4].id;
            card.number = big.next_number++;
            big.cards.push_back(std::move(card));
        }
    ASSERT_EQ(big.cards.size(), 5000u);

    CloudClient client("http://127.0.0.1:" + std::to_string(service.port()), ann.token);
    json body{{"id", big.id}, {"data", serialize_board_to_value(big)}};
    ASSERT_GT(body.dump().size(), std::size_t{8} << 20) << "larger than the old limit";
    auto created = client.send("POST", "boards", &body);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ((*created)["board"]["version"], 1);

    auto fetched = client.send("GET", "boards/" + big.id);
    ASSERT_TRUE(fetched) << fetched.error().message;
    auto read = deserialize_board_from_value((*fetched)["data"]);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(*read, big);
}

TEST(BigBoardWithService, HeadIsAnsweredWithoutWaitingForABody) {
    TestService service;
    auto ann = service.signup("ann");
    CloudClient client("http://127.0.0.1:" + std::to_string(service.port()), ann.token);
    // The answer to HEAD announces a body it does not send: a client that
    // waited for it would sit there until its 30-second limit.
    auto pending = std::async(std::launch::async, [&] { return client.send("HEAD", "me"); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto head = pending.get();
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_TRUE(head->is_null());
}

}  // namespace
}  // namespace tv::testing

#endif
