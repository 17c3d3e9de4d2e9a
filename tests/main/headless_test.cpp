// The headless host's line protocol, with a handler that answers some
// commands at once and one from another thread.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "main/headless.hpp"

namespace tv {
namespace {

// Answers "echo" at once with its args as they came, "later" from a thread of its own after one
// tv-view event, and any other command with an error.
class EchoHandler final : public CommandHandler {
public:
    explicit EchoHandler(EventSink& events) : events_(events) {}
    // Joining here lets each late reply reach the output before the handler is gone, so the
    // handler must be destroyed before the test reads `out`.
    ~EchoHandler() override {
        for (auto& t : threads_) t.join();
    }
    void invoke(std::string_view command, std::string_view args, Reply reply) override {
        if (command == "echo") return reply(std::string(args));
        if (command == "later") {
            // The thread keeps `this` and its own copy of `reply`, so the handler must outlive it,
            // which the destructor's join ensures. The event is emitted before the reply, which
            // fixes their order as got[3] then got[4].
            threads_.emplace_back([this, reply] {
                events_.emit("tv-view", "{\"n\":1}");
                reply(std::string("null"));
            });
            return;
        }
        reply(make_error("Command " + std::string(command) + " not found"));
    }

private:
    EventSink& events_;
    std::vector<std::thread> threads_;
};

// Five input lines give five output lines: the blank line gets no answer, "not json" gets an error
// with a null id, the string id "two" comes back unchanged, and "later" adds an event before its
// answer.
TEST(HeadlessHost, AnswersEveryRequestAndWaitsForLateOnes) {
    std::istringstream in(
        "{\"id\":1,\"cmd\":\"echo\",\"args\":{\"a\":[1,\"\\u00e9\"]}}\n"
        "\n"
        "{\"id\":\"two\",\"cmd\":\"nope\"}\n"
        "not json\n"
        "{\"id\":3,\"cmd\":\"later\"}\n");
    std::ostringstream out;
    HeadlessHost host(out);
    {
        EchoHandler handler(host);
        host.serve(in, handler);
    }
    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 5u) << out.str();
    EXPECT_EQ(got[0], "{\"id\":1,\"ok\":{\"a\":[1,\"\u00e9\"]}}");
    EXPECT_EQ(got[1], "{\"id\":\"two\",\"err\":\"Command nope not found\"}");
    EXPECT_TRUE(got[2].starts_with("{\"id\":null,\"err\":\"request couldn't be read: ")) << got[2].substr(0, 200);
    EXPECT_EQ(got[3], "{\"event\":\"tv-view\",\"payload\":{\"n\":1}}");
    EXPECT_EQ(got[4], "{\"id\":3,\"ok\":null}");
}

// An id that can still be found is echoed with the error: 7 despite args nested 100000 deep, "x"
// placed after an out-of-range 1e400, and an array id after deep args. An id that is itself too
// deep gives null.
TEST(HeadlessHost, DeepOrUnreadableRequestsAreRefusedWithTheirIds) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::istringstream in("{\"id\":7,\"cmd\":\"echo\",\"args\":{\"a\":" + deep + "}}\n" +
                          "{\"cmd\":\"echo\",\"args\":{\"n\":1e400},\"id\":\"x\"}\n" +
                          "{\"args\":" + deep + ",\"id\":[1,{\"k\":2}]}\n" +
                          "{\"id\":" + deep + "}\n" +
                          "{\"id\":8,\"cmd\":\"echo\",\"args\":{\"n\":-0}}\n");
    std::ostringstream out;
    HeadlessHost host(out);
    {
        EchoHandler handler(host);
        host.serve(in, handler);
    }
    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 5u) << out.str().substr(0, 2000);
    EXPECT_TRUE(got[0].starts_with("{\"id\":7,\"err\":\"request couldn't be read: recursion limit exceeded at line 1 column ")) << got[0].substr(0, 200);
    EXPECT_TRUE(got[1].starts_with("{\"id\":\"x\",\"err\":\"request couldn't be read: number ou")) << got[1].substr(0, 200);
    EXPECT_TRUE(got[2].starts_with("{\"id\":[1,{\"k\":2}],\"err\"")) << got[2].substr(0, 200);
    EXPECT_TRUE(got[3].starts_with("{\"id\":null,\"err\"")) << got[3].substr(0, 200);
    // The -0 of the request comes back as 0.
    EXPECT_EQ(got[4], "{\"id\":8,\"ok\":{\"n\":0}}");
}

}  // namespace
}  // namespace tv
