// Benchmarks of the file services:
//   - read_dir_recursive over a generated tree of 100,000 files against
//     `find DIR -type f -printf '%s %p\n'`, which does the same work (names and sizes), as a
//     ratio of medians in one run (goal: at most 1.0); `find DIR -type f` for reference;
//   - the time of one save of a state document with 10,000 download items;
//   - the crash drill: a child saving in a loop is killed with SIGKILL 1,000 times, and every
//     kill is followed by a read; states that cannot be read are counted (goal: 0);
//   - the same drill for saves of what changed, over a list of 100,000 items, and the time of
//     one such save;
//   - the read of that list in pages (get_download_state_page): the first page (the file read
//     and made out, 200 items of each list parsed), each later page, and every page, against
//     the whole read (get_download_state).
//
// Usage: vantri_files_bench [--dir DIR] [--kills N] [--rounds N] [--change-kills N]
//                           [--change-items N] [--only paged|change-crash]
// `--only paged` runs the read in pages alone; `--only change-crash` the drill over saves of
// changes alone.
// DIR (default: a fresh folder under the temporary directory) keeps the generated tree between
// runs; a fresh folder is removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/files/file_queries.h"
#include "core/files/state_file.h"
#include "core/files/state_store.h"
#include "core/files/stored_lists.h"
#include "core/host/runtime.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

extern "C" char** environ;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class DataDirApp final : public vantri::AppHandle {
 public:
  explicit DataDirApp(fs::path dir) : dir_(std::move(dir)) {}
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  vantri::Result<fs::path> app_data_dir() const override { return dir_; }

 private:
  fs::path dir_;
};

// 100 folders of 10 subfolders of 100 files, with sizes set (sparse) so that sizes vary.
std::size_t make_tree(const fs::path& root) {
  const fs::path done = root / ".complete";
  std::size_t n = 0;
  if (fs::exists(done)) return 100 * 10 * 100;
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 10; ++b) {
      const fs::path dir = root / fmt::format("project {:02}", a) / fmt::format("folder {}", b);
      fs::create_directories(dir);
      for (int c = 0; c < 100; ++c, ++n) {
        const std::string file = (dir / fmt::format("clip {:03}.mov", c)).string();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>((n * 7919) % 100000)) != 0) {
          std::perror("creating the tree");
          std::exit(1);
        }
        ::close(fd);
      }
    }
  }
  // The marker is not a regular file that the walk would count: a folder.
  fs::create_directories(done);
  return n;
}

double cpu_ms(const rusage& r) {
  return (static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 +
          static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec)) /
         1e3;
}

struct Timing {
  double wall_ms = 0;
  double cpu_ms = 0;  // user and system time, every thread
};

// Runs a program with its output thrown away and returns its wall and CPU time.
Timing time_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("spawning find");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double elapsed = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return {elapsed, cpu_ms(usage)};
}

void bench_walk(const fs::path& work, int rounds) {
  const fs::path tree = work / "tree";
  std::printf("generating the tree... ");
  std::fflush(stdout);
  const std::size_t files = make_tree(tree);
  std::printf("%zu files\n", files);

  vantri::Runtime runtime(2);
  vantri::FilesState state;
  DataDirApp app(work / "unused");
  auto walk = [&]() -> std::pair<Timing, std::size_t> {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    auto r =
        asio::co_spawn(runtime.executor(),
                       vantri::read_dir_recursive(
                           vantri::CommandContext{state, app, runtime.executor()}, tree.string()),
                       asio::use_future)
            .get();
    const double elapsed = ms_since(start);  // the result is ready; dropping it is not counted
    ::getrusage(RUSAGE_SELF, &after);
    return {Timing{elapsed, cpu_ms(after) - cpu_ms(before)}, r ? r->size() : 0};
  };
  const std::vector<std::string> find = {"find", tree.string(), "-type", "f"};
  const std::vector<std::string> find_sizes = {"find", tree.string(), "-type",
                                               "f",    "-printf",     "%s %p\\n"};

  // Warm the caches for both sides first.
  time_program(find_sizes);
  if (walk().second != files) {
    std::fprintf(stderr, "read_dir_recursive did not list every file\n");
    std::exit(1);
  }
  std::vector<double> ours, ours_cpu, sizes, sizes_cpu, plain;
  for (int i = 0; i < rounds; ++i) {
    const Timing w = walk().first;
    const Timing f = time_program(find_sizes);
    ours.push_back(w.wall_ms);
    ours_cpu.push_back(w.cpu_ms);
    sizes.push_back(f.wall_ms);
    sizes_cpu.push_back(f.cpu_ms);
    plain.push_back(time_program(find).wall_ms);
  }
  const double m_ours = median(ours), m_sizes = median(sizes), m_plain = median(plain);
  std::printf("read_dir_recursive, %zu files: median %.1f ms (CPU %.1f ms) over %d rounds\n", files,
              m_ours, median(ours_cpu), rounds);
  std::printf(
      "find DIR -type f -printf '%%s %%p\\n' (the same work): median %.1f ms (CPU %.1f ms)\n",
      m_sizes, median(sizes_cpu));
  std::printf("  ratio %.2f (goal <= 1.0), CPU ratio %.2f\n", m_ours / m_sizes,
              median(ours_cpu) / median(sizes_cpu));
  std::printf("find DIR -type f (reference: names only, no sizes): median %.1f ms\n", m_plain);
  std::printf("  ratio %.2f\n", m_ours / m_plain);
}

json state_document(std::size_t items, std::uint64_t saved_at) {
  json downloads = json::array();
  for (std::size_t i = 0; i < items; ++i) {
    downloads.push_back(
        {{"videoId", fmt::format("vid_{:08}", i)},
         {"name", fmt::format("Interview take {} final.mov", i)},
         {"localPath",
          fmt::format("/home/user/Downloads/Project {}/Interviews/Interview take {} final.mov",
                      i % 40, i)},
         {"status", i % 3 == 0 ? "completed" : "paused"},
         {"progress", (i * 37) % 100},
         {"downloadedBytes", i * 1048576},
         {"totalBytes", i * 2097152},
         {"projectName", fmt::format("Project {}", i % 40)},
         {"folderPath", "Interviews"},
         {"error", nullptr},
         {"autoRestartCount", 0}});
  }
  return {{"version", 2}, {"savedAt", saved_at}, {"items", downloads}, {"uploads", json::array()}};
}

void bench_save(const fs::path& work, int rounds) {
  vantri::Runtime runtime(2);
  vantri::FilesState state;
  DataDirApp app(work / "save-data");
  auto save = [&](json doc) {
    const auto start = Clock::now();
    auto r =
        asio::co_spawn(runtime.executor(),
                       vantri::save_download_state(
                           vantri::CommandContext{state, app, runtime.executor()}, std::move(doc)),
                       asio::use_future)
            .get();
    if (!r) {
      std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    return ms_since(start);
  };
  save(state_document(10000, 0));  // a previous state of the same size, as in steady use
  std::vector<double> times;
  for (int i = 1; i <= rounds; ++i)
    times.push_back(save(state_document(10000, static_cast<std::uint64_t>(i))));
  const auto bytes = fs::file_size(work / "save-data" / "download-state.json");
  std::printf(
      "save_download_state, 10000 items (%.1f MB): median %.1f ms, min %.1f ms over %d saves\n",
      static_cast<double>(bytes) / 1e6, median(times),
      *std::min_element(times.begin(), times.end()), rounds);
}

// Kills a saving child and answers the number of the last save it said had resolved (`stored`
// when it said none), from the pipe it wrote them to.
std::uint64_t kill_saver(pid_t child, int fd, std::uint64_t stored) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::uint64_t resolved = stored, n = 0;
  while (::read(fd, &n, sizeof n) == sizeof n) resolved = n;
  ::close(fd);
  return resolved;
}

json drill_document(std::uint64_t n) {
  json items = json::array();
  for (std::uint64_t i = 0; i < 100 + n % 150; ++i) {
    items.push_back({{"videoId", fmt::format("v{}", i)},
                     {"name", fmt::format("clip {} of save {}.mov", i, n)}});
  }
  return {{"version", 2}, {"savedAt", n}, {"items", items}, {"uploads", json::array()}};
}

void bench_crash(const fs::path& work, int kills) {
  const fs::path data = work / "crash-data";
  fs::remove_all(data);
  DataDirApp app(data);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 25000);
  std::uint64_t stored = 0;
  int unreadable = 0, wrong = 0;
  for (int k = 0; k < kills; ++k) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      for (std::uint64_t n = stored + 1;; ++n) {
        if (!vantri::files::write_state_file(vantri::os::system_env(), app, drill_document(n)))
          ::_exit(3);
        if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(4);
      }
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    const std::uint64_t resolved = kill_saver(child, fds[0], stored);

    auto r = vantri::files::read_state_file(vantri::os::system_env(), app);
    if (!r) {
      ++unreadable;
      std::printf("  kill %d: unreadable: %s\n", k, r.error().c_str());
      continue;
    }
    if (resolved == 0 && *r == json::object()) continue;
    const auto got = r->value("savedAt", std::uint64_t{0});
    if ((got != resolved && got != resolved + 1) || *r != drill_document(got)) {
      ++wrong;
      std::printf("  kill %d: read state %llu after save %llu resolved\n", k,
                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(resolved));
    }
    stored = std::max(stored, got);
  }
  std::printf(
      "crash drill: %d kills, %llu saves resolved, unreadable states %d, wrong states %d (goal "
      "0)\n",
      kills, static_cast<unsigned long long>(stored), unreadable, wrong);
}

// ---- saves of what changed, over a list of 100,000 items ---------------------------------------

// Change n of the drill: the item at n % items gets a new status and the save's number; the list
// keeps its length, as when uploads finish one after another.
json drill_change(std::uint64_t n, std::size_t items) {
  json item = {{"videoId", fmt::format("vid_{:08}", n % items)},
               {"name", fmt::format("Interview take {} final.mov", n % items)},
               {"status", "completed"},
               {"progress", 100},
               {"save", n}};
  return {{"savedAt", n}, {"items", {{"put", json::array({item})}, {"count", items}}}};
}

// One save of changes over a list of `items` (one item changed), timed as the core spends it:
// the change applied, the document written out from the kept texts, the previous file backed up,
// the new one flushed and renamed, the directory flushed.
void bench_change_saves(const fs::path& work, std::size_t items, int rounds) {
  vantri::Runtime runtime(2);
  vantri::FilesState state;
  DataDirApp app(work / "changes-data");
  auto run = [&](auto task) {
    const auto start = Clock::now();
    auto r = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
    if (!r) {
      std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    return ms_since(start);
  };
  const vantri::FilesContext ctx{state, app, runtime.executor()};
  const double whole = run(vantri::save_download_state(ctx, state_document(items, 0)));
  const double read = run(vantri::get_download_state(ctx));
  std::vector<double> times;
  for (int i = 1; i <= rounds; ++i) {
    times.push_back(run(vantri::save_download_changes(ctx, drill_change(i, items))));
  }
  const auto bytes = fs::file_size(work / "changes-data" / "download-state.json");
  std::printf(
      "save_download_changes, one of %zu items changed (%.1f MB written): median %.1f ms, min %.1f "
      "ms over %d saves; the whole save before it %.1f ms, the read %.1f ms\n",
      items, static_cast<double>(bytes) / 1e6, median(times),
      *std::min_element(times.begin(), times.end()), rounds, whole, read);
}

// The crash drill of saves of changes: the lists are built once, each child (a fork, so it starts
// from the parent's copy) saves changes in a loop and is killed at a random moment; the state on
// disk must then be the one of the last save that resolved or of the one under way, byte for
// byte, else the reader's verdict is counted.
void bench_change_crash(const fs::path& work, int kills, std::size_t items) {
  const fs::path data = work / "change-crash-data";
  fs::remove_all(data);
  DataDirApp app(data);
  auto& env = vantri::os::system_env();
  if (!vantri::files::write_state_file(env, app, state_document(items, 0))) std::exit(1);
  auto lists = vantri::files::StoredLists::from(state_document(items, 0));
  std::mt19937 rng(std::random_device{}());
  std::uint64_t stored = 0;
  int unreadable = 0, wrong = 0, checked_by_reader = 0;
  std::uniform_int_distribution<int> delay_us(0, 1);
  double save_ms = 0;
  for (int k = 0; k < kills; ++k) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    const auto forked = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      std::optional<vantri::files::WrittenStamp> stamp;
      for (std::uint64_t n = stored + 1;; ++n) {
        if (!lists.apply(drill_change(n, items))) ::_exit(3);
        if (!vantri::files::write_state_text(env, app, lists.text(), &stamp)) ::_exit(4);
        if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(5);
      }
    }
    ::close(fds[1]);
    // Kill anywhere within about three saves (the first kill learns how long one takes).
    if (k == 0) {
      std::uint64_t n = 0;
      if (::read(fds[0], &n, sizeof n) != sizeof n) std::exit(1);
      save_ms = ms_since(forked);
      delay_us = std::uniform_int_distribution<int>(0, static_cast<int>(save_ms * 3000));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    }
    std::uint64_t resolved = kill_saver(child, fds[0], stored);

    // The parent's copy follows the saves that resolved, and one more for the one under way.
    for (std::uint64_t i = stored + 1; i <= resolved; ++i)
      (void)lists.apply(drill_change(i, items));
    auto next = lists;
    (void)next.apply(drill_change(resolved + 1, items));
    const std::string on_disk = whole_file(data / "download-state.json");
    std::uint64_t got = 0;
    if (on_disk == lists.text()) {
      got = resolved;
    } else if (on_disk == next.text()) {
      got = resolved + 1;
      lists = std::move(next);
    } else {
      // Not the file either save would write: what does the reader make of it?
      ++checked_by_reader;
      auto r = vantri::files::read_state_file(env, app);
      if (!r) {
        ++unreadable;
        std::printf("  kill %d: unreadable: %s\n", k, r.error().c_str());
      } else {
        ++wrong;
        std::printf("  kill %d: the state read is neither save %llu nor the next\n", k,
                    static_cast<unsigned long long>(resolved));
      }
      // Start again from what is on disk.
      if (!vantri::files::write_state_file(env, app, state_document(items, 0))) std::exit(1);
      lists = vantri::files::StoredLists::from(state_document(items, 0));
      resolved = 0;
    }
    stored = std::max(resolved, got);
    if ((k + 1) % 100 == 0)
      std::fprintf(stderr, "  %d kills, %llu saves resolved\n", k + 1,
                   static_cast<unsigned long long>(stored));
  }
  std::printf(
      "change crash drill: %d kills over saves of a %zu-item list (one save %.0f ms), %llu saves "
      "resolved, unreadable states %d, wrong states %d, left to the reader %d (goal 0, 0)\n",
      kills, items, save_ms, static_cast<unsigned long long>(stored), unreadable, wrong,
      checked_by_reader);
}

// The read of the stored lists in pages over a file of `items` downloads, as a start does it:
// the first page's time is what the window waits for before its first cards.
void bench_paged_read(const fs::path& work, std::size_t items, int rounds) {
  vantri::Runtime runtime(2);
  vantri::FilesState state;
  DataDirApp app(work / "paged-data");
  const vantri::FilesContext ctx{state, app, runtime.executor()};
  auto run = [&](auto task) {
    auto r = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    return std::move(*r);
  };
  run(vantri::save_download_state(ctx, state_document(items, 0)));
  const auto bytes = fs::file_size(work / "paged-data" / "download-state.json");
  std::vector<double> first, later, all, whole;
  std::size_t pages = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    json page = run(vantri::get_download_state_page(ctx, std::nullopt, std::nullopt));
    first.push_back(ms_since(start));
    const std::string id = page["readId"];
    std::size_t n = 1;
    while (!page["last"].get<bool>()) {
      const auto at = Clock::now();
      page = run(vantri::get_download_state_page(ctx, id, n++));
      later.push_back(ms_since(at));
    }
    all.push_back(ms_since(start));
    pages = n;
    start = Clock::now();
    run(vantri::get_download_state(ctx));
    whole.push_back(ms_since(start));
  }
  std::printf(
      "get_download_state_page, %zu items (%.1f MB), %zu pages: first page median %.1f ms, a later "
      "page median %.1f ms (longest %.1f ms), every page %.1f ms; get_download_state (whole) %.1f "
      "ms; medians over %d reads\n",
      items, static_cast<double>(bytes) / 1e6, pages, median(first), median(later),
      *std::max_element(later.begin(), later.end()), median(all), median(whole), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  int kills = 1000, rounds = 7, change_kills = 1000;
  std::size_t change_items = 100'000;
  std::string only;  // "paged" or "change-crash": that part alone
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dir")
      work = argv[i + 1];
    else if (flag == "--kills")
      kills = std::atoi(argv[i + 1]);
    else if (flag == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--change-kills")
      change_kills = std::atoi(argv[i + 1]);
    else if (flag == "--change-items")
      change_items = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
    else if (flag == "--only")
      only = argv[i + 1];
  }
  const bool fresh = work.empty();
  if (fresh) {
    std::string pattern = (fs::temp_directory_path() / "vantri-files-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    work = pattern;
  }
  fs::create_directories(work);
  if (only == "paged") {
    bench_paged_read(work, change_items, rounds);
    if (fresh) fs::remove_all(work);
    return 0;
  }
  // The drills fork; they run before any runtime exists in this process, so the children only
  // ever inherit a single-threaded parent.
  if (only == "change-crash") {
    bench_change_crash(work, change_kills, change_items);
    if (fresh) fs::remove_all(work);
    return 0;
  }
  bench_crash(work, kills);
  bench_change_crash(work, change_kills, change_items);
  bench_walk(work, rounds);
  bench_save(work, rounds);
  bench_change_saves(work, change_items, rounds);
  bench_paged_read(work, change_items, std::min(rounds, 5));
  if (fresh) fs::remove_all(work);
  return 0;
}
