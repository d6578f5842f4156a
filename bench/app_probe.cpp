// The application measured: the same run() as `vantri`, with a probe that reports when the
// embedded page has loaded and answered, and in round-trip mode times 10,000 get_file_info calls
// through the page's bridge. Speaks the protocol of shell_probe.h.
//
//   vantri-bench-app startup|roundtrip FILE
#include <glib.h>

#include <string>

#include "bench/shell_probe.h"
#include "core/shell/app.h"
#include "nlohmann/json.hpp"

namespace {

using vantri::bench::say;

struct Probe {
  std::string mode;
  std::string file;
  vantri::shell::PageProbe* page = nullptr;
};

Probe g_probe;

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  if (g_probe.page) g_probe.page->quit();
  return G_SOURCE_REMOVE;
}

void on_ready() {
  say("ready " + std::to_string(vantri::bench::monotonic_ns()));
  if (g_probe.mode == "roundtrip") {
    const std::string call =
        "window.__VANTRI__.invoke('get_file_info', { path: " + nlohmann::json(g_probe.file).dump() +
        " })";
    g_probe.page->evaluate(
        vantri::bench::round_trip_script(call, 10000), [](vantri::Result<std::string> result) {
          // The script returns a JSON text; the probe hands it back JSON-encoded once more.
          say("roundtrip " + (result
                                  ? nlohmann::json::parse(*result).get<std::string>()
                                  : "{\"error\":" + nlohmann::json(result.error()).dump() + "}"));
          g_probe.page->quit();
        });
  } else {
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(in);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_probe.mode = argc > 1 ? argv[1] : "startup";
  g_probe.file = argc > 2 ? argv[2] : "/dev/null";
  return vantri::shell::run({
      .automation = false,
      .on_page_loaded =
          [](vantri::shell::PageProbe& page) {
            g_probe.page = &page;
            page.evaluate("return document.readyState;",
                          [](vantri::Result<std::string>) { on_ready(); });
          },
  });
}
