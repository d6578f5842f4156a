// Fuzz target: vantri-bridge's request lines. Each input is a run of lines served one by one by
// the real StdioBridge, whose dispatcher decodes every argument of the commands it names. The
// commands run on an executor that is never run: a call that passes decoding is started but its
// body never executes, so nothing touches the network or the disk, and the task is destroyed
// with the executor. Answers go to /dev/null through the bridge's own writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include <asio/io_context.hpp>

#include "core/tools/stdio_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto io = std::make_unique<asio::io_context>();
  vantri::StdioBridge bridge(sink, io->get_executor());
  for (;;) {
    const std::size_t end = text.find('\n');
    bridge.serve(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // The started commands go before the bridge whose state they were given.
  io.reset();
  return 0;
}
