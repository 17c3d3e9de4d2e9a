// GET /healthz: 200 while the database answers, 503 once it does not.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace tv::server::testing {
namespace {

TEST(ServerHealth, AnswersWhileTheDatabaseDoes) {
    TestService s;
    auto ok = s.call("GET", "/healthz");
    EXPECT_EQ(ok.status, 200) << ok.raw;
    EXPECT_EQ(ok.body["status"], "ok");
    EXPECT_EQ(s.call("GET", "/healthz").status, 200) << "with no account yet too";
    // The accounts' table taken away from under the service.
    s.run_sql(on_postgresql() ? "DROP TABLE users CASCADE" : "PRAGMA foreign_keys = OFF; DROP TABLE users;");
    auto failing = s.call("GET", "/healthz");
    EXPECT_EQ(failing.status, 503) << failing.raw;
}

}  // namespace
}  // namespace tv::server::testing
