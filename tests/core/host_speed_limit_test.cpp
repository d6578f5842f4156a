// Speed limits: how a direction's limit is divided among its running transfers, and that metered
// bodies keep to it in both directions, a new limit reaching a transfer that is already running.
#include <fcntl.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/host/http.h"
#include "core/host/speed_limit.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"

namespace vantri {
namespace {

using namespace std::chrono_literals;
using http::Direction;
using http::SpeedShare;
using test::RecordedRequest;
using test::Reply;
using test::TestServer;
using Clock = std::chrono::steady_clock;

class SpeedLimitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    http::set_speed_limit(Direction::receive, 0);
    http::set_speed_limit(Direction::send, 0);
  }
  Runtime runtime{2};
};

TEST_F(SpeedLimitTest, TheLimitIsDividedAmongTheRunningTransfersOfItsDirection) {
  const auto t0 = Clock::now();
  http::set_speed_limit(Direction::receive, 10'000);

  SpeedShare first(Direction::receive, t0);
  first.spend(10'000);
  EXPECT_FALSE(first.may_go());
  EXPECT_EQ(first.wait(), 1001ms) << "alone, it has the whole limit";
  {
    SpeedShare second(Direction::receive, t0);
    SpeedShare upload(Direction::send, t0);
    EXPECT_EQ(first.wait(), 2001ms) << "two downloads share it; an upload takes none of it";
    first.refill(t0 + 1s);  // half of the debt paid at 5,000 bytes a second
    EXPECT_FALSE(first.may_go());
    EXPECT_EQ(first.wait(), 1001ms);
  }
  // The second download has ended: the whole limit is this one's again.
  EXPECT_EQ(first.wait(), 501ms);
  first.refill(t0 + 1501ms);
  EXPECT_TRUE(first.may_go());

  // An allowance left unused is not saved up into a burst.
  first.refill(t0 + 60s);
  first.spend(20'000);
  EXPECT_FALSE(first.may_go());

  // Without a limit nothing is owed.
  http::set_speed_limit(Direction::receive, 0);
  EXPECT_TRUE(first.may_go());
  EXPECT_EQ(first.wait(), 0ms);
  first.spend(1 << 30);
  first.refill(t0 + 61s);
  http::set_speed_limit(Direction::receive, 10'000);
  first.refill(t0 + 61001ms);
  EXPECT_TRUE(first.may_go()) << "a limit set later does not charge for what went before";
}

std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 31 % 251);
  return body;
}

struct Streamed {
  std::string received;
  std::string error;
  Clock::duration took{};
};

// Streams a metered body to a sink; `on_piece` sees the count received so far.
Streamed stream_metered(Runtime& runtime, const std::string& url,
                        std::function<void(std::size_t)> on_piece = {}) {
  auto client = http::Client::create({});
  EXPECT_TRUE(client.has_value());
  auto start = Clock::now();
  auto out = test::run_task(
      runtime,
      [](http::Client& c, std::string u, std::function<void(std::size_t)> seen) -> Task<Streamed> {
        http::Request request{.url = u, .metered = Direction::receive};
        auto response = co_await c.send(std::move(request));
        Streamed out;
        if (!response) {
          out.error = response.error().message;
          co_return out;
        }
        auto received = std::make_shared<std::string>();
        http::Response::Sink sink = [received, seen](std::string_view piece) {
          received->append(piece);
          if (seen) seen(received->size());
          return true;
        };
        auto end = co_await (*response)->stream_to(std::move(sink));
        if (!end) out.error = end.error().message;
        out.received = *received;
        co_return out;
      }(**client, url, std::move(on_piece)));
  out.took = Clock::now() - start;
  return out;
}

TEST_F(SpeedLimitTest, AMeteredDownloadKeepsToItsLimitAndArrivesWhole) {
  const auto body = patterned(2 << 20);
  TestServer server([&](const RecordedRequest&) { return Reply::with(200, body); });
  http::set_speed_limit(Direction::receive, 1 << 20);
  auto got = stream_metered(runtime, server.url("/video"));
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.received == body);
  // Two mebibytes at one a second: the first bytes may come at once, the rest cannot.
  EXPECT_GE(got.took, 1500ms);
}

TEST_F(SpeedLimitTest, ANewLimitReachesATransferThatIsAlreadyRunning) {
  const auto body = patterned(2 << 20);
  TestServer server([&](const RecordedRequest&) { return Reply::with(200, body); });
  http::set_speed_limit(Direction::receive, 64 << 10);  // 32 s for the whole body at this pace
  auto got = stream_metered(runtime, server.url("/video"), [](std::size_t received) {
    if (received >= (128u << 10)) http::set_speed_limit(Direction::receive, 0);
  });
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.received == body);
  EXPECT_EQ(server.request_count(), 1u) << "the transfer went on; it was not started again";
  EXPECT_LT(got.took, 15s) << "the lifted limit was not applied to the running transfer";
}

TEST_F(SpeedLimitTest, AMeteredUploadKeepsToTheSendLimitAndOnlyItDoes) {
  test::TempDir dir;
  const auto content = patterned(1 << 20);
  auto file = dir.write("part.bin", content);
  auto fd = std::make_shared<const UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  TestServer server([](const RecordedRequest&) { return Reply::with(200, ""); });
  const auto client_limit = 1s;
  auto client = http::Client::create({.total_timeout = client_limit});
  ASSERT_TRUE(client.has_value());
  auto put = [&](std::optional<Direction> metered) {
    auto start = Clock::now();
    auto status =
        test::run_task(runtime,
                       [](http::Client& c, http::Request request) -> Task<int> {
                         auto response = co_await c.send(std::move(request));
                         co_return response ? (*response)->head().status : 0;
                       }(**client, http::Request{.method = "PUT",
                                                 .url = server.url("/part"),
                                                 .body = http::FileRangeBody{fd, 0, content.size()},
                                                 .metered = metered}));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(server.requests().back().body == content);
    return Clock::now() - start;
  };
  // A download limit does not hold back an upload; the upload limit does.
  http::set_speed_limit(Direction::receive, 1024);
  auto free_took = put(Direction::send);
  http::set_speed_limit(Direction::send, 256 << 10);
  auto limited_took = put(Direction::send);
  EXPECT_LT(free_took, 2s);
  // Four seconds' worth; a first piece of the body may go out at once.
  EXPECT_GE(limited_took, 2s);
  // The client's whole-request limit (1 s here) does not cut a limited body short: for it, the
  // limit is the longest silence, and waiting for the speed limit is no silence.
  EXPECT_GT(limited_took, client_limit);
}

}  // namespace
}  // namespace vantri
