// Fuzz target: the transfer state file reader. An input is the content of download-state.json,
// optionally followed by a line "=====" and the content of download-state.json.bak; the first
// byte says which of the two files exist ('0' none, '1' current, '2' backup, '3' both, by its two
// low bits). The files are written to a fresh data directory and read as get_download_state
// reads them. A value that reads back is serialised as its answer would be, saved, and read
// again: the answer must not change.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/state_file.h"
#include "core/host/os/env.h"
#include "core/host/os/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSeparator = "\n=====\n";

class DataDir final : public vantri::AppHandle {
 public:
  DataDir() {
    // A memory file system when there is one: every save flushes its file.
    const fs::path base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "vantri-state-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
  }
  ~DataDir() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  vantri::Result<fs::path> app_data_dir() const override { return dir_; }

  void place(std::string_view name, bool present, std::string_view content) const {
    const fs::path file = dir_ / name;
    std::error_code ignored;
    fs::remove(file, ignored);
    if (!present) return;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

 private:
  fs::path dir_;
};

std::string answer(const json& value) {
  return vantri::os::json_text(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DataDir app;
  if (size == 0) return 0;
  const unsigned layout = data[0] & 3u;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view current = rest, backup;
  if (const auto cut = rest.find(kSeparator); cut != std::string_view::npos) {
    current = rest.substr(0, cut);
    backup = rest.substr(cut + kSeparator.size());
  }
  app.place("download-state.json", (layout & 1u) != 0, current);
  app.place("download-state.json.bak", (layout & 2u) != 0, backup);
  app.place("download-state.json.tmp", false, {});

  auto first = vantri::files::read_state_file(vantri::os::system_env(), app);
  if (!first) return 0;
  const std::string sent = answer(*first);
  auto saved = vantri::files::write_state_file(vantri::os::system_env(), app, *first);
  if (!saved) {
    std::fprintf(stderr, "a state that was read could not be saved: %s\n", saved.error().c_str());
    std::abort();
  }
  auto second = vantri::files::read_state_file(vantri::os::system_env(), app);
  if (!second || answer(*second) != sent) {
    std::fprintf(stderr, "a saved state reads back differently: %s\n",
                 second ? answer(*second).c_str() : second.error().c_str());
    std::abort();
  }
  return 0;
}
