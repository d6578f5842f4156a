// vantri-bridge's line protocol: answers keyed by id in completion order, errors as strings,
// unknown commands, malformed lines, and waiting for running commands at the end of input.
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tools/stdio_bridge.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

// Runs the bridge over a whole input at once and checks what it writes. The helper puts the input
// in a temporary file, expects run_stdio_bridge to return 0 at its end, and returns the output
// lines without their newlines. One test mixes good and bad requests and matches answers by id;
// the other checks the nesting limit on both sides and that a later command still runs.
std::vector<std::string> run_bridge(const std::string& input) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  EXPECT_EQ(run_stdio_bridge(in, out), 0);
  std::rewind(out);
  std::vector<std::string> lines;
  // A line longer than 65,535 characters, newline included, would come back in pieces, so expected
  // answers must stay below that.
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  std::fclose(in);
  std::fclose(out);
  return lines;
}

// Unknown commands, a missing argument, a missing cmd and text that is not JSON each get an error
// without stopping the lines after them.
TEST(StdioBridge, AnswersEveryRequestOnItsOwnLineWithIdFirst) {
  auto lines =
      run_bridge(R"({"id": 1, "cmd": "start_upload_transfer", "args": {"transferId": "t"}})"
                 "\n"
                 R"({"id": "two", "cmd": "Start_upload_transfer"})"
                 "\n"
                 "not json\n"
                 "\n"
                 R"({"id": 3, "cmd": "pause_download", "args": {}})"
                 "\n"
                 R"({"id": 4})"
                 "\n");
  // Six lines go in, and the empty one gets no answer.
  ASSERT_EQ(lines.size(), 5u);
  // Answers come in completion order, so they are looked up by id and not by position.
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& line : lines) {
    // Checked on the raw text, because parsing into nlohmann::json sorts the keys and loses their
    // order.
    EXPECT_EQ(line.rfind("{\"id\":", 0), 0u) << line;
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j.size(), 2u) << line;
    // Comparing the two booleans demands exactly one of ok and error.
    EXPECT_TRUE(j.contains("ok") != j.contains("error")) << line;
    // Keys are the dumped ids: the string id keeps its quotes, while a line that could not be
    // parsed is filed under null.
    by_id[j["id"].dump()] = j;
  }
  EXPECT_EQ(by_id["\"two\""]["error"], "Command Start_upload_transfer not found");
  EXPECT_TRUE(by_id["null"]["error"].is_string());
  EXPECT_THAT(
      by_id["3"]["error"].get<std::string>(),
      ::testing::AllOf(::testing::HasSubstr("pause_download"), ::testing::HasSubstr("videoId")));
  EXPECT_TRUE(by_id["4"]["error"].is_string());
  EXPECT_TRUE(by_id.contains("1"));
}

TEST(StdioBridge, RefusesDeeplyNestedLinesAndKeepsServing) {
  // nested(3, "4") gives [[[4]]].
  auto nested = [](int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // The request object is itself a level: 1001 arrays in the id make 1002 and pass, while 1002
  // arrays make 1003 and are refused. A refused line is answered with a null id even when its id
  // is a plain number.
  const std::string refused = "Invalid request: nested deeper than 1002 levels";
  struct Case {
    const char* what;
    std::string line;
    nlohmann::json answer;  // the whole answer line, parsed
  } cases[] = {
      {"deep id",
       R"({"id":)" + nested(90'000) + R"(,"cmd":"get_download_state"})",
       {{"id", nullptr}, {"error", refused}}},
      {"deep args of a command",
       R"({"id":2,"cmd":"save_download_state","args":{"state":)" + nested(90'000) + "}}",
       {{"id", nullptr}, {"error", refused}}},
      {"deep args of an unknown command",
       R"({"id":3,"cmd":"no_such_command","args":)" + nested(90'000) + "}",
       {{"id", nullptr}, {"error", refused}}},
      {"one level too deep",
       R"({"id":)" + nested(1002) + R"(,"cmd":"no_such_command"})",
       {{"id", nullptr}, {"error", refused}}},
      // The deepest id still allowed comes back as it was sent.
      {"at the limit",
       R"({"id":)" + nested(1001, "4") + R"(,"cmd":"no_such_command"})",
       {{"id", nlohmann::json::parse(nested(1001, "4"))},
        {"error", "Command no_such_command not found"}}},
      // Brackets in strings, escaped quotes included, are text.
      {"brackets in a string",
       R"({"id":"\")" + std::string(5000, '[') + R"(","cmd":"no_such_command"})",
       {{"id", "\"" + std::string(5000, '[')}, {"error", "Command no_such_command not found"}}},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  input += R"({"id":"after","cmd":"start_upload_transfer","args":{"transferId":"t"}})"
           "\n";

  auto lines = run_bridge(input);
  // One answer for each case and one for the closing command, which shows that the refusals did
  // not end the loop.
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  // Lines refused before dispatch are answered in input order; the command answers last.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Both sides are compared as parsed values, so key order does not matter here.
    EXPECT_EQ(nlohmann::json::parse(lines[i]), cases[i].answer) << cases[i].what;
  }
  // Compared as text, which also fixes the order of the keys.
  EXPECT_EQ(lines.back(), R"({"id":"after","ok":true})");
}

}  // namespace
}  // namespace vantri
