/*
 * Guards the table of server endpoints that client calls are built from. Rows are checked together
 * for uniqueness, valid paths and count, and a few are checked for exact limits, timeouts and
 * bearer modes. Path filling is tested on its own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quarn/core/url.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"

using namespace quarn::sender_client;

TEST(EndpointCatalogue, EveryRowResolvesUnderTheApiPath) {
  auto base = quarn::core::Url::parse("https://server.example/").value();
  std::set<std::pair<int, std::string_view>> seen;
  for (const Endpoint* e : endpoints::kAll) {
    EXPECT_TRUE(seen.insert({static_cast<int>(e->method), e->path}).second) << "repeated row " << e->path;
    std::string path(e->path);
    // The replacement holds no "{}", so every round removes one hole and the loop ends.
    for (std::size_t hole = path.find("{}"); hole != std::string::npos; hole = path.find("{}")) {
      path.replace(hole, 2, "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
    auto url = quarn::core::Url::parse("api/v1/" + path, &base);
    ASSERT_TRUE(url) << e->path;
    // rfind from position 0 is a prefix test; a path with a leading "../" would resolve outside
    // and fail here.
    EXPECT_EQ(url->href().rfind("https://server.example/api/v1/", 0), 0u) << e->path;
  }
  EXPECT_EQ(endpoints::kAll.size(), 68u);
}

TEST(EndpointCatalogue, LimitsAndTimeoutsThatCallersRelyOn) {
  EXPECT_EQ(endpoints::kPresentation.limit, 8192u);
  EXPECT_EQ(endpoints::kInputSegments.limit, 1'048'576u);
  EXPECT_EQ(endpoints::kStatistics.limit, 67'108'864u);
  EXPECT_EQ(endpoints::kTimeline.limit, 134'217'728u);
  EXPECT_EQ(endpoints::kPresentationMp3.limit, 1'073'741'824u);
  EXPECT_EQ(endpoints::kTextChunks.limit, 17'825'792u);
  EXPECT_EQ(endpoints::kMonitorLatency.timeout, std::chrono::seconds(5));
  EXPECT_EQ(endpoints::kIngestStart.timeout, std::chrono::seconds(25));
  EXPECT_FALSE(endpoints::kLogin.timeout);
  EXPECT_EQ(endpoints::kMe.bearer, Bearer::Direct);
  EXPECT_EQ(endpoints::kRefresh.bearer, Bearer::None);
}

TEST(EndpointCatalogue, FillPath) {
  EXPECT_EQ(fill_path("event-spaces/{}/broadcasts/{}", {"a", "b"}), "event-spaces/a/broadcasts/b");
  EXPECT_EQ(fill_path("capabilities", {}), "capabilities");
  // Too few or too many values give no path at all instead of a half-filled one.
  EXPECT_FALSE(fill_path("event-spaces/{}", {}));
  EXPECT_FALSE(fill_path("event-spaces/{}", {"a", "b"}));
}
