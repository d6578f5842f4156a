// vantri-bridge: the core's commands over standard input and output (see stdio_bridge.h).
//
//   vantri-bridge              serve JSON lines until the end of input
//   vantri-bridge --describe   print the command table (names, argument keys and types) as JSON
#include <cstdio>
#include <cstring>
#include <string>

#include "core/commands/command_table.h"
#include "core/tools/stdio_bridge.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--describe") == 0) {
    const std::string text = vantri::describe_commands().dump(2) + "\n";
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
  }
  if (argc > 1) {
    std::fprintf(stderr, "usage: vantri-bridge [--describe]\n");
    return 2;
  }
  return vantri::run_stdio_bridge(stdin, stdout);
}
