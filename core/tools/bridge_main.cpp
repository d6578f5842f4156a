// vantri-bridge: the core's commands over standard input and output (see stdio_bridge.h).
#include <cstdio>

#include "core/tools/stdio_bridge.h"

int main() { return vantri::run_stdio_bridge(stdin, stdout); }
