// vantri-bridge: the command table and AppState behind standard input and output, one JSON
// object per line. Tools and tests rely on this exact format:
//
//   in:  {"id": 1, "cmd": "get_file_info", "args": {"path": "/tmp/a.mov"}}   ("args" optional)
//   out: {"id": 1, "ok": {"name": "a.mov", "size": 10}}
//   out: {"id": 2, "error": "Cannot read file: No such file or directory"}
//   out: {"event": "download-progress", "payload": {...}}
//
// Commands run concurrently and answers come in completion order. At end of input the bridge
// waits for running commands, then returns. A line that is not a request (not JSON, not an
// object, nested deeper than kMaxRequestNesting, no command name) is answered with an error at
// once and the bridge goes on with the next line.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include <asio/any_io_executor.hpp>

namespace vantri {

// Serves lines from `in` until its end; answers and events go to `out`. Returns the exit status.
int run_stdio_bridge(std::FILE* in, std::FILE* out);

// The line handling underneath, with its own AppState, answering on `out` and running the
// commands on `executor`. run_stdio_bridge feeds it from standard input; the fuzz target hands it
// an executor that never runs, so that lines are decoded and dispatched but no command body
// starts. Every task it started must have ended, or been destroyed with its executor, before the
// StdioBridge goes.
class StdioBridge {
 public:
  StdioBridge(std::FILE* out, asio::any_io_executor executor);
  ~StdioBridge();
  StdioBridge(const StdioBridge&) = delete;
  StdioBridge& operator=(const StdioBridge&) = delete;

  // Answers one line (without its newline): a malformed one at once, a command when it ends.
  void serve(std::string_view line);
  // Waits until every command served so far has answered.
  void wait_idle();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantri
