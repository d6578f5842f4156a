// Fuzz target: vantri-bridge's request lines. Each input is a run of lines served one by one by
// the real StdioBridge, whose dispatcher decodes every argument of the commands it names. The
// commands run on an executor that is never run: a call that passes decoding is started but its
// body never executes, so nothing touches the network or the disk, and the task is destroyed
// with the executor. Every answer the bridge writes must be one line holding a JSON object with
// "id" and exactly one of "ok" and "error".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/tools/stdio_bridge.h"

namespace {

void check_answers(std::string_view out) {
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    if (end == std::string_view::npos) std::abort();  // every answer ends its line
    const auto answer = nlohmann::json::parse(out.substr(0, end), nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || answer.size() != 2 ||
        !answer.contains("id") || answer.contains("ok") == answer.contains("error") ||
        (answer.contains("error") && !answer["error"].is_string())) {
      std::fprintf(stderr, "malformed answer: %.*s\n", static_cast<int>(end), out.data());
      std::abort();
    }
    out.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  char* written = nullptr;
  std::size_t written_size = 0;
  std::FILE* out = ::open_memstream(&written, &written_size);
  if (!out) std::abort();
  {
    auto io = std::make_unique<asio::io_context>();
    vantri::StdioBridge bridge(out, io->get_executor());
    for (;;) {
      const std::size_t end = text.find('\n');
      bridge.serve(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    // The started commands go before the bridge whose state they were given.
    io.reset();
  }
  std::fclose(out);
  check_answers(std::string_view(written, written_size));
  std::free(written);
  return 0;
}
