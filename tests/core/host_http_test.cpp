// The HTTP layer against a scripted local server: bodies, streaming, time-outs, cancellation,
// redirects and refused schemes.
#include <fcntl.h>

#include <chrono>
#include <limits>

#include <asio/steady_timer.hpp>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/http.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"

namespace vantri {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;
using test::TestServer;
using ::testing::HasSubstr;

// These tests drive a real http::Client against a TestServer whose handler scripts a Reply for
// each request, then compare what the client got with what the server recorded. fetch() makes the
// common round trip and folds its outcome into Fetched: status stays 0 when no response head
// arrived, error stays empty when the body ended normally, and body keeps what came before a
// failure. Tests that need to watch single pieces, use a sink or abort midway write their own
// coroutine instead. The coroutines run on the fixture's Runtime; the last two tests need neither
// it nor a server.
struct Fetched {
  int status = 0;
  std::string body;
  std::string error;
  // Filled in only when send() fails. A failure while the body is being read sets error but leaves
  // this default.
  http::Error::Kind kind = http::Error::Kind::transport;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The request is taken by value and lives in the coroutine's frame; the client is only referenced,
// so it must outlive the task.
Task<Fetched> fetch(http::Client& client, http::Request request) {
  Fetched out;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    out.error = response.error().message;
    out.kind = response.error().kind;
    co_return out;
  }
  out.status = (*response)->head().status;
  out.headers = (*response)->head().headers;
  // next_chunk() has three outcomes: an error, an empty optional at the end of the body, or a
  // piece. The two checks below must come before the double dereference.
  for (;;) {
    auto piece = co_await (*response)->next_chunk();
    if (!piece) {
      // Breaking out rather than returning empty-handed keeps the status, headers and bytes
      // gathered so far, which the stall and dropped-connection tests rely on.
      out.error = piece.error().message;
      break;
    }
    if (!*piece) break;
    out.body += **piece;
  }
  co_return out;
}

std::shared_ptr<http::Client> make_client(http::ClientOptions options = {}) {
  auto client = http::Client::create(options);
  EXPECT_TRUE(client.has_value());
  return *client;
}

class HttpTest : public ::testing::Test {
 protected:
  // As a fixture member it is destroyed after the test body's locals, so the server and the client
  // are gone before the runtime is.
  Runtime runtime{2};
};

TEST_F(HttpTest, StreamsALargeBodyInOrderWithBoundedPieces) {
  std::string body(5 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power of two, so a lost or
  // swapped block shows up. At 65536 the byte is 175, not the 0 found at the start.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  TestServer server([&](const RecordedRequest&) { return Reply::with(200, body); });
  auto client = make_client();
  // The lambda captures by reference, and its coroutine uses those captures while running. The
  // closure is a temporary that lives until the whole statement ends, so run_task has its result
  // before the captures go.
  auto got = test::run_task(runtime, [&]() -> Task<std::pair<std::size_t, Fetched>> {
    Fetched out;
    std::size_t largest = 0;
    http::Request request{.url = server.url("/big")};
    auto response = co_await client->send(std::move(request));
    out.status = (*response)->head().status;
    // An error also ends this loop and is not recorded; the comparison with the full body then
    // catches the missing bytes.
    while (auto piece = co_await (*response)->next_chunk()) {
      if (!*piece) break;
      largest = std::max(largest, (*piece)->size());
      out.body += **piece;
    }
    co_return std::pair{largest, out};
  }());
  EXPECT_EQ(got.second.status, 200);
  EXPECT_EQ(got.second.body, body);
  // The bound is 1 MiB plus 256 KiB, 1,310,720 bytes, a quarter of the 5 MiB body. A client that
  // gathered the whole body before handing it on would exceed it.
  EXPECT_LE(got.first, (1u << 20) + (256u << 10));
}

TEST_F(HttpTest, StreamsABodyToASinkInOrderAndStopsWhenTheSinkSaysSo) {
  std::string body(6 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 % 253);
  TestServer server([&](const RecordedRequest&) {
    Reply reply = Reply::with(200, body);
    reply.stall = 100ms;  // part of the body is buffered before the sink takes over
    return reply;
  });
  auto client = make_client();
  struct Outcome {
    std::string received;
    bool stopped = false;
    std::string error;
  };
  // Runs one complete download for each call, with a sink that asks to stop once stop_after bytes
  // have arrived.
  auto stream = [&](std::size_t stop_after) {
    return test::run_task(runtime,
                          [](http::Client& c, std::string url, std::size_t limit) -> Task<Outcome> {
                            http::Request request{.url = url};
                            auto response = co_await c.send(std::move(request));
                            // Let the first pieces land in the buffer before switching to the sink.
                            asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
                            co_await timer.async_wait(asio::use_awaitable);
                            // Shared because the sink is moved into stream_to, while the coroutine
                            // still reads the text after the stream has ended.
                            auto received = std::make_shared<std::string>();
                            http::Response::Sink sink = [received, limit](std::string_view piece) {
                              received->append(piece);
                              // The piece is appended before the check, so the one that reaches
                              // the limit is kept and the total may go past it.
                              return received->size() < limit;
                            };
                            auto end = co_await (*response)->stream_to(std::move(sink));
                            Outcome out;
                            // Being stopped by the sink counts as a normal end with a flag set,
                            // not as an error.
                            if (end)
                              out.stopped = end->stopped_by_sink;
                            else
                              out.error = end.error().message;
                            out.received = *received;
                            co_return out;
                          }(*client, server.url("/bulk"), stop_after));
  };
  // No body can reach this limit, so the sink never asks to stop and all 6 MiB must arrive.
  auto whole = stream(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(whole.error, "");
  EXPECT_FALSE(whole.stopped);
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(whole.received == body);
  auto cut = stream(1 << 20);
  EXPECT_EQ(cut.error, "");
  EXPECT_TRUE(cut.stopped);
  EXPECT_GE(cut.received.size(), 1u << 20);
  EXPECT_LT(cut.received.size(), body.size());
  // The prefix check proves that nothing was lost or reordered where the buffered bytes give way
  // to those passed straight to the sink.
  EXPECT_TRUE(body.starts_with(cut.received));
}

TEST_F(HttpTest, SendsOnlyTheCallersHeadersAndAcceptAll) {
  TestServer server([](const RecordedRequest&) { return Reply::with(204); });
  auto client = make_client();
  auto got = test::run_task(
      runtime, fetch(*client, {.url = server.url("/x?q=1"), .headers = {{"Range", "bytes=5-"}}}));
  ASSERT_EQ(got.status, 204);
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/x?q=1");
  EXPECT_EQ(request.header("range"), "bytes=5-");
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_FALSE(request.header("user-agent").has_value());
  EXPECT_FALSE(request.header("expect").has_value());
}

TEST_F(HttpTest, PutsAFileRangeWithItsLengthAndExactBytes) {
  test::TempDir dir;
  auto file = dir.write("src.bin", "0123456789abcdefghij");
  // One descriptor serves all three requests below, each with its own offset and length.
  auto fd = std::make_shared<const UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  TestServer server([](const RecordedRequest&) {
    return Reply::with(200, "", {{"ETag", "\"abc\""}});
  });
  auto client = make_client();
  struct Case {
    std::uint64_t offset, length;
    std::string content_type;
  };
  // Offset 5 with length 10 must send "56789abcde", and offset 19 with length 1 the last byte,
  // "j". The empty range must still declare a length of 0, and its empty Content-Type must arrive
  // as a header with an empty value.
  for (const Case& c : {Case{5, 10, "video/mp4"}, Case{0, 0, ""}, Case{19, 1, "x/y"}}) {
    auto got = test::run_task(
        runtime, fetch(*client, {.method = "PUT",
                                 .url = server.url("/part"),
                                 .headers = {{"Content-Type", c.content_type}},
                                 .body = http::FileRangeBody{fd, c.offset, c.length}}));
    EXPECT_EQ(got.status, 200);
    auto request = server.requests().back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.header("content-length"), std::to_string(c.length));
    EXPECT_EQ(request.header("content-type"), c.content_type);
    EXPECT_EQ(request.body, std::string("0123456789abcdefghij").substr(c.offset, c.length));
    EXPECT_FALSE(request.header("transfer-encoding").has_value());
  }
}

TEST_F(HttpTest, AFileThatEndsEarlyFailsAsABodySourceError) {
  test::TempDir dir;
  auto file = dir.write("short.bin", "abc");
  auto fd = std::make_shared<const UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  TestServer server([](const RecordedRequest&) { return Reply::with(200); });
  auto client = make_client();
  // The range promises 10 bytes but the file holds 3, so the source runs dry after the length has
  // been settled.
  auto got = test::run_task(runtime, fetch(*client, {.method = "PUT",
                                                     .url = server.url("/part"),
                                                     .body = http::FileRangeBody{fd, 0, 10}}));
  // This differs from the default in Fetched, so it can only have come from the error send()
  // returned.
  EXPECT_EQ(got.kind, http::Error::Kind::body_source);
  EXPECT_EQ(got.error, "unexpected end of file");
}

TEST_F(HttpTest, PostsAMemoryBody) {
  TestServer server([](const RecordedRequest&) { return Reply::with(200, "{}"); });
  auto client = make_client();
  auto got =
      test::run_task(runtime, fetch(*client, {.method = "POST",
                                              .url = server.url("/api"),
                                              .headers = {{"Content-Type", "application/json"}},
                                              .body = std::string(R"({"uploadId":"u"})")}));
  EXPECT_EQ(got.body, "{}");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"uploadId":"u"})");
  EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST_F(HttpTest, HeadReportsTheDeclaredLengthWithoutABody) {
  TestServer server([](const RecordedRequest&) {
    // The head declares 2000 bytes while the body is empty, as an answer to HEAD may. A client
    // that waited for those bytes would not finish properly.
    Reply r = Reply::with(200, "", {{"Content-Length", "2000"}});
    r.content_length = false;
    r.close = true;
    return r;
  });
  auto client = make_client();
  auto length = test::run_task(runtime, [&]() -> Task<std::optional<std::uint64_t>> {
    http::Request request{.method = "HEAD", .url = server.url("/v")};
    auto response = co_await client->send(std::move(request));
    co_return (*response)->head().content_length();
  }());
  EXPECT_EQ(length, 2000u);
}

TEST_F(HttpTest, FollowsRedirectsAndReportsTheFinalResponse) {
  TestServer server([](const RecordedRequest& r) {
    // The Location is relative, so the client has to resolve it against the URL it first asked
    // for.
    if (r.target == "/old") return Reply::with(302, "", {{"Location", "/new"}});
    return Reply::with(200, "moved here");
  });
  auto client = make_client();
  auto got = test::run_task(runtime, fetch(*client, {.url = server.url("/old")}));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "moved here");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpTest, RefusesEverySchemeButHttpAndHttps) {
  test::TempDir dir;
  auto secret = dir.write("secret.txt", "local bytes");
  TestServer server([&](const RecordedRequest&) {
    return Reply::with(302, "", {{"Location", "file://" + secret.string()}});
  });
  auto client = make_client();
  // The first three URLs name a refused scheme directly. The fourth starts as plain HTTP and is
  // redirected to a file, so the rule must hold for redirect targets too.
  for (const std::string& url : {"file://" + secret.string(), std::string("ftp://127.0.0.1/x"),
                                 std::string("gopher://127.0.0.1/"), server.url("/to-file")}) {
    auto got = test::run_task(runtime, fetch(*client, {.url = url}));
    // The redirecting answer is not handed to the caller either: send() itself fails, leaving the
    // status at 0.
    EXPECT_EQ(got.status, 0) << url;
    EXPECT_THAT(got.body, ::testing::Not(HasSubstr("local bytes"))) << url;
    EXPECT_FALSE(got.error.empty()) << url;
  }
}

TEST_F(HttpTest, RefusesControlCharactersInTheUrlAndHeadersBeforeSendingAnything) {
  TestServer server([](const RecordedRequest&) { return Reply::with(204); });
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Built by count, because a "\0" literal added to a string would be read as empty text.
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string url;
    Headers headers;
    const char* error;
  } cases[] = {
      {"CR LF in a value", server.url("/p"),
       Headers{{"Content-Type", "text/plain\r\nX-Injected: 1"}},
       "Invalid value for request header Content-Type: control characters are not allowed"},
      {"bare LF in a value", server.url("/p"),
       Headers{{"Authorization", "Bearer t\nX-Injected: 1"}},
       "Invalid value for request header Authorization: control characters are not allowed"},
      {"NUL in a value", server.url("/p"), Headers{{"Authorization", "Bearer t" + nul + "x"}},
       "Invalid value for request header Authorization: control characters are not allowed"},
      {"DEL in a value", server.url("/p"), Headers{{"Content-Type", "a\x7f"}},
       "Invalid value for request header Content-Type: control characters are not allowed"},
      {"colon in a name", server.url("/p"), Headers{{"X-A: b\r\nX-Injected", "1"}},
       "Invalid request header name"},
      {"empty name", server.url("/p"), Headers{{"", "1"}}, "Invalid request header name"},
      {"NUL in the URL", server.url("/p") + nul + "/elsewhere", Headers{},
       "Invalid URL: control characters are not allowed"},
      {"CR LF in the URL", server.url("/p") + "\r\nX-Injected: 1", Headers{},
       "Invalid URL: control characters are not allowed"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    auto got = test::run_task(runtime, fetch(*client, {.url = c.url, .headers = c.headers}));
    EXPECT_EQ(got.status, 0) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    // With the status at 0 the failure came from send(), so this kind was copied from its error
    // and is not just the default.
    EXPECT_EQ(got.kind, http::Error::Kind::transport) << c.what;
  }
  // The cases point at a live server, so a count of zero shows that they were refused before any
  // request reached it.
  EXPECT_EQ(server.request_count(), 0u);

  // A tab is part of a header's text, and bytes past ASCII pass as they are.
  auto tab = test::run_task(
      runtime, fetch(*client, {.url = server.url("/p"),
                               .headers = {{"Content-Type", "a\tb"}, {"X-Name", "caf\xC3\xA9"}}}));
  // Stops the test here on failure, since the lines below need a recorded request. It is the first
  // one, as the refused cases left none.
  ASSERT_EQ(tab.status, 204) << tab.error;
  EXPECT_EQ(server.requests().at(0).header("content-type"), "a\tb");
  EXPECT_EQ(server.requests().at(0).header("x-name"), "caf\xC3\xA9");
}

TEST_F(HttpTest, ConnectionRefusedIsTheClientsText) {
  auto client = make_client();
  auto got = test::run_task(
      runtime, fetch(*client, {.url = "http://127.0.0.1:" + std::to_string(test::unused_port())}));
  // Leaving out the first letter matches both "Connect" and "connect".
  EXPECT_THAT(got.error, HasSubstr("onnect"));
}

TEST_F(HttpTest, ReadTimeoutEndsAStalledBodyButNotASlowSteadyOne) {
  TestServer server([](const RecordedRequest& r) {
    Reply reply = Reply::with(200, std::string(4000, 'x'));
    if (r.target == "/stall") {
      reply.drop_after = Reply::kNever;
      // The first 1000 bytes come at once and the next would take 5 s, far beyond the 600 ms
      // limit, so exactly 1000 are received.
      reply.trickle_bytes = 1000;
      reply.trickle_interval = 5s;
    } else {
      // Eight pieces with 100 ms between them take about 700 ms, longer than the read timeout in
      // total though no single gap is. This passes only if arriving data restarts the clock.
      reply.trickle_bytes = 500;
      reply.trickle_interval = 100ms;
    }
    return reply;
  });
  auto client = make_client({.read_timeout = 600ms});
  auto stalled = test::run_task(runtime, fetch(*client, {.url = server.url("/stall")}));
  EXPECT_EQ(stalled.body.size(), 1000u);
  EXPECT_THAT(stalled.error, HasSubstr("timeout"));
  auto steady = test::run_task(runtime, fetch(*client, {.url = server.url("/steady")}));
  EXPECT_EQ(steady.error, "");
  EXPECT_EQ(steady.body.size(), 4000u);
}

TEST_F(HttpTest, TotalTimeoutEndsTheRequest) {
  TestServer server([](const RecordedRequest&) {
    Reply reply = Reply::with(200, "late");
    // The answer is held back for ten times the total limit, so the time runs out before there is
    // a head and the status stays 0.
    reply.delay = 3s;
    return reply;
  });
  auto client = make_client({.total_timeout = 300ms});
  auto got = test::run_task(runtime, fetch(*client, {.url = server.url("/")}));
  EXPECT_EQ(got.status, 0);
  EXPECT_THAT(got.error, HasSubstr("imed out"));
}

TEST_F(HttpTest, ADroppedConnectionKeepsTheBytesAlreadyReceived) {
  TestServer server([](const RecordedRequest&) {
    Reply reply = Reply::with(200, std::string(100000, 'y'));
    // The connection ends after 30,000 of 100,000 bytes; the caller must get both those bytes and
    // an error.
    reply.drop_after = 30000;
    return reply;
  });
  auto client = make_client();
  auto got = test::run_task(runtime, fetch(*client, {.url = server.url("/")}));
  EXPECT_EQ(got.body.size(), 30000u);
  EXPECT_FALSE(got.error.empty());
}

TEST_F(HttpTest, AbortingTheTaskStopsItMidBodyAndFreesTheConnection) {
  TestServer server([](const RecordedRequest&) {
    Reply reply = Reply::with(200, std::string(10000, 'z'));
    // At 100 bytes every 200 ms the whole body would take about 20 s, which leaves plenty of time
    // to abort in the middle.
    reply.trickle_bytes = 100;
    reply.trickle_interval = 200ms;
    return reply;
  });
  auto client = make_client();
  // Atomic because the task adds to it while the test's thread polls it, and shared so that it
  // lasts as long as either needs it.
  auto received = std::make_shared<std::atomic<std::size_t>>(0);
  auto task = spawn(runtime.executor(),
                    [](http::Client& c, std::string url,
                       std::shared_ptr<std::atomic<std::size_t>> n) -> Task<int> {
                      http::Request request{.url = url};
                      auto response = co_await c.send(std::move(request));
                      while (auto piece = co_await (*response)->next_chunk()) {
                        if (!*piece) break;
                        *n += (*piece)->size();
                      }
                      co_return 1;
                    }(*client, server.url("/slow"), received));
  while (*received == 0) std::this_thread::sleep_for(10ms);
  // The clock starts only after the first bytes have arrived, so the abort is known to hit a
  // transfer in mid-body.
  auto started = std::chrono::steady_clock::now();
  task.abort_handle().abort();
  auto result = test::run_task(runtime, task.join());
  // The task returns 1 only if it runs to its end, so a value here would mean that the abort came
  // to nothing.
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_LT(received->load(), 10000u);
}

TEST_F(HttpTest, ConcurrentRequestsShareOneClient) {
  TestServer server([](const RecordedRequest& r) {
    // Each body echoes its own path, so an answer delivered to the wrong request is noticed.
    Reply reply = Reply::with(200, r.target);
    reply.delay = 200ms;
    return reply;
  });
  auto client = make_client();
  std::vector<std::future<Fetched>> futures;
  for (int i = 0; i < 8; ++i) {
    // All eight are started before the first get() below, and the delay in the server makes them
    // overlap.
    futures.push_back(asio::co_spawn(runtime.executor(),
                                     fetch(*client, {.url = server.url("/" + std::to_string(i))}),
                                     asio::use_future));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(futures[i].get().body, "/" + std::to_string(i));
}

// A code without a known phrase keeps its number and gets a placeholder, as 599 shows.
TEST(HttpStatus, ReasonPhrases) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {206, "206 Partial Content"},
               {403, "403 Forbidden"},
               {416, "416 Range Not Satisfiable"},
               {503, "503 Service Unavailable"},
               {599, "599 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(http::status_text(c.status), c.text);
}

TEST(SharedClients, AreBuiltOnceAndShared) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes only its own slot and no lock is needed.
  std::vector<http::Client*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { seen[i] = i % 2 ? &http::get_http_client() : &http::get_b2_http_client(); });
  }
  // Joining first makes the slots written by the threads safe to read here.
  for (auto& t : threads) t.join();
  // Even slots hold one client and odd slots the other, so slot 6 is compared with slot 0 and slot
  // 7 with slot 1.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], seen[i % 2]);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(http::get_http_client().options().total_timeout, 120s);
  EXPECT_EQ(http::get_b2_http_client().options().total_timeout, 300s);
}

}  // namespace
}  // namespace vantri
