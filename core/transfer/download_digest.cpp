// Digest headers of storage answers, and the hashing thread that follows a download's writer.
#include "core/transfer/download_digest.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/host/digest.h"
#include "core/host/os/text.h"

namespace vantri {

namespace {

using namespace std::chrono_literals;

// 1 MiB per read: the page cache hands it over at memory speed.
constexpr std::size_t kHashBlock = std::size_t{1} << 20;
// How often a hasher waiting for the writer looks at the stop flag.
constexpr auto kStopPoll = 100ms;

// Spelling for log and mismatch texts only; the Repr-Digest keys are lower-case ("sha-256") and
// are compared separately. The return after the switch is reached only by a value outside the
// enum.
std::string_view algorithm_name(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::md5:
      return "MD5";
    case DigestAlgorithm::sha256:
      return "SHA-256";
    case DigestAlgorithm::sha512:
      return "SHA-512";
  }
  return "";
}

// Length in raw bytes, not in hex digits: an MD5 is 16 bytes here and 32 digits once written as
// hex.
std::size_t digest_size(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::md5:
      return 16;
    case DigestAlgorithm::sha256:
      return 32;
    case DigestAlgorithm::sha512:
      return 64;
  }
  return 0;
}

// Accepts a tab and 0x20 to 0x7E. The cast matters where char is signed, since a byte such as 0xE9
// would otherwise be negative. An empty value passes.
bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// The result is a view into the caller's text, so it lives no longer than that text. Text made
// only of blanks becomes empty.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The header's value shortened for a log line.
std::string quoted_for_log(std::string_view value) {
  constexpr std::size_t kLimit = 120;
  std::string out;
  // Control and non-ASCII bytes become '?', so a header value cannot break the log line. substr
  // stops at the end of a short value; one of 121 bytes gives 120 characters and "...".
  for (char c : value.substr(0, kLimit)) {
    auto b = static_cast<unsigned char>(c);
    out += (b >= 0x20 && b <= 0x7E) ? c : '?';
  }
  if (value.size() > kLimit) out += "...";
  return out;
}

std::string malformed(std::string_view header, std::string_view value, std::string_view why) {
  return fmt::format("Ignoring malformed {} header ({}): \"{}\"", header, why,
                     quoted_for_log(value));
}

// A base64 digest of `algorithm`, or nothing.
std::optional<std::string> base64_digest(std::string_view text, DigestAlgorithm algorithm) {
  // Valid base64 is not enough, the decoded length must fit too: 24 characters ending in "=="
  // decode to 16 bytes and can be an MD5, but are refused as a SHA-256. The hex form makes the
  // claim comparable with the hasher's output.
  auto raw = host::base64_decode(text);
  if (!raw || raw->size() != digest_size(algorithm)) return std::nullopt;
  return host::to_hex(*raw);
}

// The ETag names the object's MD5 when it is 32 hex digits in plain (strong) form, from a store
// that does not encrypt with a key of its own; a multipart object's ETag ends in "-{parts}" and
// is not an MD5 of anything the client has.
void read_etag(const http::Head& head, StatedDigests& out) {
  auto value = head.header("etag");
  if (!value) return;
  // Only unprintable bytes are reported as a problem. A readable ETag that is no MD5 is legal, so
  // the later returns stay silent.
  if (!visible_text(*value)) {
    out.problems.push_back(malformed("ETag", *value, "not plain text"));
    return;
  }
  std::string_view etag = *value;
  // The size check keeps a lone quote from counting as both the opening and the closing one, which
  // would make size() - 2 wrap around. A weak ETag (W/"...") starts with W, keeps its quotes and
  // then fails the MD5 test.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  if (!host::is_md5_hex(etag)) return;
  // The prefix test also covers longer values such as "aws:kms:dsse".
  if (auto sse = head.header("x-amz-server-side-encryption"); sse && sse->starts_with("aws:kms")) {
    return;
  }
  if (head.header("x-amz-server-side-encryption-customer-algorithm")) return;
  // Lower case is required because digest_mismatch compares the hex as plain text.
  out.claims.push_back({DigestAlgorithm::md5, os::ascii_lower(etag), "ETag"});
}

// On a partial answer the header is passed over without being decoded, so even a malformed one
// leaves no problem line.
void read_content_md5(const http::Head& head, bool whole_body, StatedDigests& out) {
  auto value = head.header("content-md5");
  if (!value || !whole_body) return;
  auto hex = base64_digest(*value, DigestAlgorithm::md5);
  if (!hex) {
    out.problems.push_back(malformed("Content-MD5", *value, "not a base64 MD5"));
    return;
  }
  out.claims.push_back({DigestAlgorithm::md5, std::move(*hex), "Content-MD5"});
}

void read_amz_sha256(const http::Head& head, StatedDigests& out) {
  auto value = head.header("x-amz-checksum-sha256");
  if (!value) return;
  // "{base64}-{parts}" is a checksum of the parts' checksums, not of the object's bytes.
  if (auto dash = value->rfind('-');
      dash != std::string_view::npos && dash + 1 < value->size() &&
      value->substr(dash + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    return;
  }
  auto hex = base64_digest(*value, DigestAlgorithm::sha256);
  if (!hex) {
    out.problems.push_back(malformed("x-amz-checksum-sha256", *value, "not a base64 SHA-256"));
    return;
  }
  out.claims.push_back({DigestAlgorithm::sha256, std::move(*hex), "x-amz-checksum-sha256"});
}

// A structured-field dictionary of byte sequences: `sha-256=:{base64}:, sha-512=:{base64}:`,
// parameters after a member allowed and ignored. Algorithms other than SHA-256 and SHA-512 are
// skipped; the header as a whole is refused when any member cannot be read.
void read_repr_digest(const http::Head& head, StatedDigests& out) {
  auto value = head.header("repr-digest");
  if (!value) return;
  // Claims wait here until the whole header has been read. If the second member is malformed, the
  // valid first one is dropped with it.
  std::vector<DigestClaim> found;
  std::string_view rest = *value;
  auto refuse = [&](std::string_view why) {
    out.problems.push_back(malformed("Repr-Digest", *value, why));
  };
  while (true) {
    auto comma = rest.find(',');
    // Without a further comma, substr(0, npos) takes all that is left. An empty header or a
    // trailing comma yields an empty member, which the next check refuses.
    std::string_view member = trim_blanks(rest.substr(0, comma));
    auto eq = member.find('=');
    if (eq == std::string_view::npos || eq == 0) return refuse("a member without a value");
    std::string_view key = member.substr(0, eq);
    const bool key_ok =
        (key.front() == '*' || (key.front() >= 'a' && key.front() <= 'z')) &&
        key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-.*") == std::string_view::npos;
    if (!key_ok) return refuse("a key that is not a token");
    std::string_view item = member.substr(eq + 1);
    if (item.size() < 2 || item.front() != ':')
      return refuse("a value that is not a byte sequence");
    // The search starts at 1 to skip the opening colon. For ":YWJj:;q=1" close is 5, so b64 is
    // "YWJj" and params is ";q=1".
    auto close = item.find(':', 1);
    if (close == std::string_view::npos) return refuse("an unterminated byte sequence");
    std::string_view params = item.substr(close + 1);
    if (!params.empty() && params.front() != ';') return refuse("text after a byte sequence");
    std::string_view b64 = item.substr(1, close - 1);
    std::optional<DigestAlgorithm> algorithm;
    if (key == "sha-256") algorithm = DigestAlgorithm::sha256;
    if (key == "sha-512") algorithm = DigestAlgorithm::sha512;
    // Other algorithms make no claim, but their bytes must still decode or the header is refused.
    // They may be empty; an empty SHA-256 or SHA-512 fails the length check.
    if (algorithm) {
      auto hex = base64_digest(b64, *algorithm);
      if (!hex) return refuse(fmt::format("not a base64 {}", algorithm_name(*algorithm)));
      found.push_back({*algorithm, std::move(*hex), "Repr-Digest"});
    } else if (!host::base64_decode(b64) && !b64.empty()) {
      return refuse("a byte sequence that is not base64");
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (auto& claim : found) out.claims.push_back(std::move(claim));
}

}  // namespace

StatedDigests stated_digests(const http::Head& head, bool whole_body) {
  StatedDigests out;
  // The order of these calls is the order of the claims, and so decides which contradiction
  // digest_mismatch reports first. Two headers may both claim an MD5; both are kept and compared.
  read_etag(head, out);
  read_content_md5(head, whole_body, out);
  read_amz_sha256(head, out);
  read_repr_digest(head, out);
  return out;
}

bool link_signs_checksum_mode(std::string_view url) {
  auto query_at = url.find('?');
  if (query_at == std::string_view::npos) return false;
  std::string_view query = url.substr(query_at + 1);
  // A fragment is not part of the query; left in, it would stick to the last parameter's value.
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos &&
        os::ascii_lower(pair.substr(0, eq)) == "x-amz-signedheaders") {
      // Header names are separated by ";", written "%3B" in a query.
      std::string names = os::ascii_lower(pair.substr(eq + 1));
      // Lower-casing first lets one search find both "%3B" and "%3b". "host%3Bx-amz-checksum-mode"
      // becomes "host;x-amz-checksum-mode", whose second entry matches below.
      for (std::size_t at; (at = names.find("%3b")) != std::string::npos;) {
        names.replace(at, 3, ";");
      }
      std::string_view list = names;
      while (true) {
        auto semi = list.find(';');
        // Whole names are compared, so a longer header name that merely contains this one does not
        // count.
        if (list.substr(0, semi) == "x-amz-checksum-mode") return true;
        if (semi == std::string_view::npos) break;
        list.remove_prefix(semi + 1);
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// Repeated claims of one algorithm set the same flag, so the file is hashed once for them. With no
// claims all flags stay false.
WantedDigests wanted_for(const std::vector<DigestClaim>& claims) {
  WantedDigests wanted;
  for (const auto& c : claims) {
    switch (c.algorithm) {
      case DigestAlgorithm::md5:
        wanted.md5 = true;
        break;
      case DigestAlgorithm::sha256:
        wanted.sha256 = true;
        break;
      case DigestAlgorithm::sha512:
        wanted.sha512 = true;
        break;
    }
  }
  return wanted;
}

// With no claims there is nothing to contradict and the answer is empty, which means "not
// disproved" rather than "proved".
std::optional<std::string> digest_mismatch(const std::vector<DigestClaim>& claims,
                                           const FileDigests& computed) {
  for (const auto& c : claims) {
    const std::optional<std::string>* got = nullptr;
    switch (c.algorithm) {
      case DigestAlgorithm::md5:
        got = &computed.md5;
        break;
      case DigestAlgorithm::sha256:
        got = &computed.sha256;
        break;
      case DigestAlgorithm::sha512:
        got = &computed.sha512;
        break;
    }
    // A claim whose digest was not computed counts as a mismatch, so a wrong set of wanted digests
    // cannot let a file pass unchecked.
    if (!*got) {
      return fmt::format("{} ({}): expected {}, not computed", algorithm_name(c.algorithm),
                         c.source, c.hex);
    }
    if (**got != c.hex) {
      return fmt::format("{} ({}): expected {}, got {}", algorithm_name(c.algorithm), c.source,
                         c.hex, **got);
    }
  }
  return std::nullopt;
}

// Owned jointly by the FileHasher and its thread's lambda. env is only borrowed and must outlive
// the thread, which the FileHasher's destructor joins.
struct FileHasher::Shared {
  os::Env* env;
  UniqueFd file;
  WantedDigests wanted;
  std::shared_ptr<std::atomic<bool>> stop;

  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t available = 0;          // guarded by mu
  std::uint64_t hashed = 0;             // guarded by mu; the thread's position
  bool waiting = false;                 // the thread sleeps on cv, guarded by mu
  std::optional<std::uint64_t> target;  // guarded by mu
  bool quit = false;                    // guarded by mu

  // Written by the hashing thread before `done` is notified; read by finish() after.
  Result<FileDigests> outcome = fail("stopped");
  detail::Notifier done;

  void run();
};

// Alternates between waiting under mu for enough bytes and reading them without it. Each way out
// of the loop leads to done.notify(), so finish() is woken on success, failure and stop alike.
void FileHasher::Shared::run() {
  host::Xxh64 xxh;
  std::optional<host::Md5> md5;
  std::optional<host::Sha256> sha256;
  std::optional<host::Sha512> sha512;
  if (wanted.md5) md5.emplace();
  if (wanted.sha256) sha256.emplace();
  if (wanted.sha512) sha512.emplace();
  std::vector<std::byte> buffer(kHashBlock);
  std::uint64_t position = 0;
  for (;;) {
    std::uint64_t limit;
    {
      std::unique_lock lock(mu);
      // Whole blocks only while the writer goes on: a wake-up per piece of the body would cost
      // more than the hashing.
      auto ready = [&] {
        // The subtraction cannot wrap: reads end at limit, which is at most available, and
        // available never shrinks. A target lifts the whole-block rule, so for 2.5 MiB two full
        // blocks are followed by a last read of half a block.
        return quit || stop->load() || available - position >= kHashBlock || target.has_value();
      };
      waiting = true;
      const bool woken = cv.wait_for(lock, kStopPoll, ready);
      waiting = false;
      // The wait timed out with nothing to do. Whoever sets the stop flag need not notify cv, so
      // the loop comes round to look at it again.
      if (!woken) continue;
      // Checked before the target, so a stop wins even when all bytes are hashed; outcome then
      // keeps its initial "stopped".
      if (quit || stop->load()) break;
      if (target && position >= *target) {
        // A target of 0 ends here without a read and gives the digests of empty input. A position
        // beyond the target means advance() had announced more bytes than finish() names.
        if (position == *target) {
          FileDigests digests{.xxh64 = xxh.hex()};
          if (md5) digests.md5 = md5->hex();
          if (sha256) digests.sha256 = sha256->hex();
          if (sha512) digests.sha512 = sha512->hex();
          outcome = std::move(digests);
        } else {
          outcome = fail(fmt::format("the file holds more than the {} bytes written", *target));
        }
        break;
      }
      limit = target ? std::min(available, *target) : available;
      if (position >= limit) continue;
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHashBlock, limit - position));
    // Read and hashed without holding mu, so the writer's advance() does not wait for the disk.
    auto got = env->pread(file.get(), buffer.data(), want, position);
    if (!got) {
      outcome = fail(os::errno_text(got.error()));
      break;
    }
    // Zero bytes before limit means the file is shorter than the writer announced; going on would
    // repeat the same read forever.
    if (*got == 0) {
      outcome = fail(fmt::format("the file ends at {} bytes, before {}", position, limit));
      break;
    }
    // A read may return less than asked for. Only the bytes received are hashed, and position
    // moves by the same amount, so the next read continues without a gap.
    std::span<const std::byte> piece(buffer.data(), *got);
    xxh.update(piece);
    if (md5) md5->update(piece);
    if (sha256) sha256->update(piece);
    if (sha512) sha512->update(piece);
    position += *got;
    std::lock_guard lock(mu);
    hashed = position;
  }
  done.notify();
}

Result<std::unique_ptr<FileHasher>> FileHasher::start(os::Env& env, const std::string& path,
                                                      WantedDigests wanted, std::uint64_t available,
                                                      std::shared_ptr<std::atomic<bool>> stop) {
  auto file = env.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (!file) return fail(os::errno_text(file.error()));
  auto shared = std::make_shared<Shared>();
  // The fields are filled without the lock because the thread starts only in the constructor
  // below.
  shared->env = &env;
  shared->file = std::move(*file);
  shared->wanted = wanted;
  shared->stop = std::move(stop);
  shared->available = available;
  return std::unique_ptr<FileHasher>(new FileHasher(std::move(shared)));
}

// The lambda copies the member shared_, since the parameter has already been moved from. This
// relies on shared_ being declared before thread_.
FileHasher::FileHasher(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), thread_([s = shared_] { s->run(); }) {}

FileHasher::~FileHasher() {
  {
    std::lock_guard lock(shared_->mu);
    // Set under mu so that the thread cannot miss it between testing its condition and falling
    // asleep. The caller's stop flag is left alone.
    shared_->quit = true;
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FileHasher::advance(std::uint64_t end) {
  bool wake;
  {
    std::lock_guard lock(shared_->mu);
    // max keeps available from going back when calls arrive out of order.
    shared_->available = std::max(shared_->available, end);
    // Wakes the thread only for a full block: with 3 MiB available and 2.5 MiB hashed it sleeps
    // on. If it is not waiting, it sees the new value at its next check.
    wake = shared_->waiting && shared_->available - shared_->hashed >= kHashBlock;
  }
  if (wake) shared_->cv.notify_one();
}

Task<Result<FileDigests>> FileHasher::finish(std::uint64_t end) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->target = end;
    shared_->available = std::max(shared_->available, end);
  }
  shared_->cv.notify_one();
  co_await shared_->done.wait();
  // The outcome is moved out, so finish() is good for one call per hasher.
  co_return std::move(shared_->outcome);
}

}  // namespace vantri
