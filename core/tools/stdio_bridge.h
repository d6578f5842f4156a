// vantri-bridge: the command table and AppState behind standard input and output, one JSON
// object per line. Tools and tests rely on this exact format:
//
//   in:  {"id": 1, "cmd": "get_file_info", "args": {"path": "/tmp/a.mov"}}   ("args" optional)
//   out: {"id": 1, "ok": {"name": "a.mov", "size": 10}}
//   out: {"id": 2, "error": "Cannot read file: No such file or directory"}
//   out: {"event": "download-progress", "payload": {...}}
//
// Commands run concurrently and answers come in completion order. At end of input the bridge
// waits for running commands, then returns.
#pragma once

#include <cstdio>

namespace vantri {

// Serves lines from `in` until its end; answers and events go to `out`. Returns the exit status.
int run_stdio_bridge(std::FILE* in, std::FILE* out);

}  // namespace vantri
