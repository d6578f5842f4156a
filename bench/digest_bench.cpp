// What the transfer digests cost: CPU seconds per GiB and throughput of each digest over memory,
// of MD5 over several streams side by side (upload chunks in flight) and through ChunkDigest,
// of hash_file (xxHash64 and MD5 in one read) over a file in the page cache, and of a download's
// FileHasher following a writer. One table in Markdown.
//
//   cmake --build <dir> --target bench_digest   [VANTRI_BENCH_GIB=2 for a larger sample]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/host/digest.h"
#include "core/host/md5_lanes.h"
#include "core/host/os/env.h"
#include "core/host/runtime.h"
#include "core/transfer/chunk_digest.h"
#include "core/transfer/download_digest.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = std::size_t{1} << 20;

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Sample {
  double wall = 0, cpu = 0;
};

template <class F>
Sample measure(F work) {
  const auto wall0 = Clock::now();
  const double cpu0 = cpu_now();
  work();
  return {std::chrono::duration<double>(Clock::now() - wall0).count(), cpu_now() - cpu0};
}

void row(const std::string& what, double gib, const Sample& s) {
  std::printf("| %s | %.0f | %.2f |\n", what.c_str(), gib * 1073741824.0 / s.wall / 1e6,
              s.cpu / gib);
}

template <class Digest>
Sample over_memory(const std::vector<std::byte>& block, std::size_t blocks) {
  Digest d;
  auto s = measure([&] {
    for (std::size_t i = 0; i < blocks; ++i) d.update(block);
  });
  std::fprintf(stderr, "%s\n", d.hex().c_str());  // keeps the work from being optimised away
  return s;
}

}  // namespace

int main() {
  const char* gib_env = std::getenv("VANTRI_BENCH_GIB");
  const double gib = gib_env ? std::atof(gib_env) : 1.0;
  const auto blocks = static_cast<std::size_t>(gib * 1024);
  std::vector<std::byte> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::byte(i * 131 + (i >> 9));

  std::printf("Digests over %.1f GiB (MB/s = 10^6 bytes per second; CPU s per GiB of data)\n\n",
              gib);
  std::printf("| digest | MB/s | CPU s/GiB |\n|---|---|---|\n");
  row("xxHash64, memory", gib, over_memory<vantri::host::Xxh64>(block, blocks));
  row("MD5, memory", gib, over_memory<vantri::host::Md5>(block, blocks));
  row("SHA-256, memory", gib, over_memory<vantri::host::Sha256>(block, blocks));
  row("SHA-512, memory", gib, over_memory<vantri::host::Sha512>(block, blocks));

  // MD5 of several streams side by side, as upload chunks in flight are hashed, in each vector
  // form the processor runs; the bytes are split evenly between the streams.
  const std::string_view best = vantri::host::md5_lane_kernel();
  for (std::string_view kernel : vantri::host::md5_lane_kernels()) {
    vantri::host::md5_use_lane_kernel(kernel);
    for (std::size_t count : {1u, 3u, 5u, 8u}) {
      std::vector<vantri::host::Md5Stream> streams(count);
      std::vector<vantri::host::Md5Stream*> at;
      for (auto& m : streams) at.push_back(&m);
      std::vector<std::span<const std::byte>> pieces(count, std::span<const std::byte>(block));
      Sample sample = measure([&] {
        for (std::size_t i = 0; i < blocks / count; ++i) {
          vantri::host::md5_update_side_by_side(at, pieces);
        }
      });
      std::fprintf(stderr, "%s\n", streams[0].hex().c_str());
      row(fmt::format("MD5, {} stream{} side by side ({})", count, count > 1 ? "s" : "", kernel),
          gib, sample);
    }
  }
  vantri::host::md5_use_lane_kernel(best);

  // The same through the upload's ChunkDigest: an engine thread copying quarter-MiB pieces of
  // five chunks in turn, the shared hashing thread hashing them, until every digest is known.
  {
    vantri::Runtime runtime(1);
    constexpr std::size_t kChunks = 5;
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    Sample sample = measure([&] {
      std::vector<std::shared_ptr<vantri::ChunkDigest>> chunks;
      for (std::size_t c = 0; c < kChunks; ++c) {
        chunks.push_back(std::make_shared<vantri::ChunkDigest>());
      }
      const std::size_t per_chunk = blocks * kBlock / kChunks / kPiece;
      for (std::size_t p = 0; p < per_chunk; ++p) {
        for (auto& c : chunks) {
          c->feed(p * kPiece,
                  std::string_view(reinterpret_cast<const char*>(block.data()), kPiece));
        }
      }
      for (auto& c : chunks) {
        auto md5 =
            asio::co_spawn(runtime.executor(), c->finish(per_chunk * kPiece), asio::use_future)
                .get();
        if (!md5) std::abort();
      }
    });
    row(fmt::format("ChunkDigest, {} chunks in flight (copies and hashing)", kChunks), gib, sample);
  }

  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("vantri-digest-{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "sample.bin").string();
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t i = 0; i < blocks; ++i) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
    }
    ::close(fd);
  }
  auto& env = vantri::os::system_env();
  row("hash_file (xxHash64 + MD5, one read, page cache)", gib,
      measure([&] { (void)vantri::host::hash_file(env, file); }));

  // A download's hasher following a writer that appends 1 MiB pieces as fast as it can; the
  // figure is the writer's pace with the hasher beside it, up to the last digest.
  vantri::Runtime runtime(1);
  const std::string plain = (dir / "plain.bin").string();
  row("file write alone (the baseline of the two below)", gib, measure([&] {
        int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (std::size_t i = 0; i < blocks; ++i) {
          if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::abort();
          }
        }
        ::close(fd);
      }));
  std::filesystem::remove(plain);
  for (bool with_md5 : {false, true}) {
    const std::string out = (dir / "download.bin").string();
    Sample s = measure([&] {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      auto stop = std::make_shared<std::atomic<bool>>(false);
      auto hasher = vantri::FileHasher::start(env, out, {.md5 = with_md5}, 0, stop);
      if (!hasher) std::abort();
      std::uint64_t written = 0;
      for (std::size_t i = 0; i < blocks; ++i) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
          std::abort();
        }
        written += block.size();
        (*hasher)->advance(written);
      }
      ::close(fd);
      auto done =
          asio::co_spawn(runtime.executor(), (*hasher)->finish(written), asio::use_future).get();
      if (!done) std::abort();
    });
    row(with_md5 ? "file write + FileHasher (xxHash64 + MD5)"
                 : "file write + FileHasher (xxHash64)",
        gib, s);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
