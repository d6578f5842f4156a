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

std::vector<std::string> run_bridge(const std::string& input) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  EXPECT_EQ(run_stdio_bridge(in, out), 0);
  std::rewind(out);
  std::vector<std::string> lines;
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

TEST(StdioBridge, AnswersEveryRequestOnItsOwnLineWithIdFirst) {
  auto lines = run_bridge(
      R"({"id": 1, "cmd": "start_upload_transfer", "args": {"transferId": "t"}})"
      "\n"
      R"({"id": "two", "cmd": "Start_upload_transfer"})"
      "\n"
      "not json\n"
      "\n"
      R"({"id": 3, "cmd": "pause_download", "args": {}})"
      "\n"
      R"({"id": 4})"
      "\n");
  ASSERT_EQ(lines.size(), 5u);
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("{\"id\":", 0), 0u) << line;
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j.size(), 2u) << line;
    EXPECT_TRUE(j.contains("ok") != j.contains("error")) << line;
    by_id[j["id"].dump()] = j;
  }
  EXPECT_EQ(by_id["\"two\""]["error"], "Command Start_upload_transfer not found");
  EXPECT_TRUE(by_id["null"]["error"].is_string());
  EXPECT_THAT(by_id["3"]["error"].get<std::string>(),
              ::testing::AllOf(::testing::HasSubstr("pause_download"),
                               ::testing::HasSubstr("videoId")));
  EXPECT_TRUE(by_id["4"]["error"].is_string());
  EXPECT_TRUE(by_id.contains("1"));
}

}  // namespace
}  // namespace vantri
