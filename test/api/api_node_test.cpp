#include "test/api/api_node.h"

#include "test/support/expect.h"

namespace tormel::api {
namespace {

// The fixture's two ways in reach the same server.
TEST(APINodeTest, ServesInProcessAndOverLoopback) {
  APINode node;
  http::Recorder health = node.Call("GET", "/api/v1/health");
  ASSERT_EQ(health.status(), 200) << health.body();
  EXPECT_EQ(APINode::Parse(health)["status"].get<std::string>(), "ok");
  const std::string url = node.Serve();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:"));
  http::Recorder session = node.CallAs("ann", "GET", "/api/v1/session");
  EXPECT_EQ(session.status(), 200) << session.body();
}

}  // namespace
}  // namespace tormel::api
