// What the two start-up and round-trip probes share: the in-page measurement script and the
// line protocol they speak on standard output.
//
//   ready <CLOCK_MONOTONIC ns>           the page has loaded and answered a script call
//   roundtrip {"n":..,"batch":..,"p50":..,"p99":..,"mean":..}   milliseconds per call
//
// In "startup" mode a probe then waits for end of input (or a line) on standard input and quits.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantri::bench {

inline std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// An async function body: `call()` performs one bridge round trip. Sequential calls after 500
// warm-up calls. The page's clock ticks in whole milliseconds, finer than one call but coarser
// than its spread, so calls are timed in consecutive batches of 10: each batch gives the mean of
// its calls, and the percentiles are taken over the 1,000 batch means.
inline std::string round_trip_script(const std::string& call_expression, int calls) {
  return R"JS(
const call = () => )JS" +
         call_expression + R"JS(;
const n = )JS" +
         std::to_string(calls) + R"JS(;
const batch = 10;
for (let i = 0; i < 500; i++) await call();
const means = [];
const start = performance.now();
for (let i = 0; i < n; i += batch) {
  const t0 = performance.now();
  for (let j = 0; j < batch; j++) await call();
  means.push((performance.now() - t0) / batch);
}
const total = performance.now() - start;
means.sort((a, b) => a - b);
const at = (q) => means[Math.min(means.length - 1, Math.floor(means.length * q))];
return JSON.stringify({ n, batch, p50: at(0.5), p99: at(0.99), mean: total / n,
                        resolution: means.find((t) => t > 0) ?? 0 });
)JS";
}

}  // namespace vantri::bench
