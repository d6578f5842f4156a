// Pre-signed links, object streaming with Range, part uploads with MD5 ETags, the digests of
// whole objects, and the generated content of seeded videos.
#include "storage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http_server.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

constexpr std::size_t kIoBlock = 1 << 20;

std::string to_hex(const unsigned char* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Links record their issue time in microseconds, so that "expire every link issued so far"
// cannot catch a link handed out right after it within the same millisecond.
std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// The digest that names a stored part: its MD5, as object stores do, or with the sandbox's
// --etag fast a cheaper 128-bit hash for benchmarks in which MD5 would be the bottleneck. The
// fast name starts with "fast-", so that no client takes it for an MD5 of the part.
class PartDigest {
 public:
  virtual ~PartDigest() = default;
  virtual void update(const char* data, std::size_t len) = 0;
  virtual std::string hex() = 0;
};

class Md5 final : public PartDigest {
 public:
  Md5() { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Md5() override { EVP_MD_CTX_free(ctx_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const char* data, std::size_t len) override { EVP_DigestUpdate(ctx_, data, len); }
  std::string hex() override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    return to_hex(digest, len);
  }

 private:
  EVP_MD_CTX* ctx_ = EVP_MD_CTX_new();
};

// Four multiply-rotate lanes over 32-byte blocks, folded into 128 bits at the end. Not a
// cryptographic hash: it only has to tell different parts apart, at memory speed. The result
// does not depend on how the bytes were split across update() calls.
class FastDigest final : public PartDigest {
 public:
  void update(const char* data, std::size_t len) override {
    total_ += len;
    if (pending_ > 0) {
      std::size_t k = std::min(len, sizeof block_ - pending_);
      std::memcpy(block_ + pending_, data, k);
      pending_ += k;
      data += k;
      len -= k;
      if (pending_ < sizeof block_) return;
      consume(block_);
      pending_ = 0;
    }
    for (; len >= sizeof block_; data += sizeof block_, len -= sizeof block_) consume(data);
    std::memcpy(block_, data, len);
    pending_ = len;
  }
  std::string hex() override {
    std::uint64_t h = total_ * kP1;
    for (std::uint64_t lane : lanes_) h = mix(h ^ lane);
    for (std::size_t i = 0; i < pending_; ++i) {
      h = mix(h ^ (static_cast<std::uint64_t>(static_cast<unsigned char>(block_[i])) + (i << 8)));
    }
    std::uint64_t h2 = mix(h ^ kP2 ^ lanes_[1] ^ (lanes_[3] << 1));
    unsigned char out[16];
    for (int i = 0; i < 8; ++i) {
      out[i] = static_cast<unsigned char>(h >> (8 * i));
      out[8 + i] = static_cast<unsigned char>(h2 >> (8 * i));
    }
    return "fast-" + to_hex(out, sizeof out);
  }

 private:
  static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full;
  static std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  void consume(const char* p) {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * i, 8);
      lanes_[i] = rotl(lanes_[i] + w * kP2, 31) * kP1;
    }
  }
  std::uint64_t lanes_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  char block_[32];
  std::size_t pending_ = 0;
  std::uint64_t total_ = 0;
};

bool write_all(int fd, const char* data, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Receives a part's bytes on the connection's thread and hashes and writes them on a second
// one, so that MD5 and the page-cache copy overlap with reading the socket. Buffers cycle
// between the two threads; write() blocks while all of them are in use.
class PartSink {
 public:
  PartSink(int fd, std::unique_ptr<PartDigest> digest) : fd_(fd), digest_(std::move(digest)) {
    for (auto& b : buffers_) {
      b.resize(kIoBlock);
      free_.push_back(&b);
    }
    worker_ = std::thread([this] { run(); });
  }
  ~PartSink() { close(); }
  PartSink(const PartSink&) = delete;
  PartSink& operator=(const PartSink&) = delete;

  bool write(const char* data, std::size_t len) {
    while (len > 0) {
      if (!current_ && !take_free()) return false;
      std::size_t k = std::min(len, current_->size() - used_);
      std::memcpy(current_->data() + used_, data, k);
      used_ += k;
      data += k;
      len -= k;
      if (used_ == current_->size()) hand_over();
    }
    return true;
  }

  // Writes what is left and waits for the worker; answers the MD5 and the byte count, or
  // nothing when a write failed.
  std::optional<std::pair<std::string, std::uint64_t>> finish() {
    if (current_ && used_ > 0) hand_over();
    close();
    if (failed_) return std::nullopt;
    return std::make_pair(digest_->hex(), written_);
  }

 private:
  bool take_free() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) return false;
    current_ = free_.front();
    free_.pop_front();
    used_ = 0;
    return true;
  }
  void hand_over() {
    {
      std::lock_guard lock(mu_);
      full_.emplace_back(current_, used_);
    }
    cv_.notify_all();
    current_ = nullptr;
    used_ = 0;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  void run() {
    for (;;) {
      std::pair<std::vector<char>*, std::size_t> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !full_.empty() || closing_; });
        if (full_.empty()) return;
        job = full_.front();
        full_.pop_front();
      }
      bool ok = !failed_;
      if (ok) {
        digest_->update(job.first->data(), job.second);
        ok = write_all(fd_, job.first->data(), job.second, written_);
        written_ += job.second;
      }
      {
        std::lock_guard lock(mu_);
        if (!ok) failed_ = true;
        free_.push_back(job.first);
      }
      cv_.notify_all();
    }
  }

  int fd_;
  std::array<std::vector<char>, 4> buffers_;
  std::vector<char>* current_ = nullptr;  // filled by the connection's thread
  std::size_t used_ = 0;
  std::unique_ptr<PartDigest> digest_;  // worker only until finish()
  std::uint64_t written_ = 0;           // worker only until finish()
  std::mutex mu_;                       // guards the queues and the flags below
  std::condition_variable cv_;
  std::deque<std::vector<char>*> free_;
  std::deque<std::pair<std::vector<char>*, std::size_t>> full_;
  bool closing_ = false;
  bool failed_ = false;
  std::thread worker_;
};

// One byte range of an object; `satisfiable` false answers 416.
struct ByteRange {
  std::uint64_t start = 0, length = 0;
  bool partial = false;
  bool satisfiable = true;
};

// A single "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else (several ranges, other units,
// malformed text) is ignored and the whole object is served, as object stores do.
ByteRange parse_range(const std::string& header, std::uint64_t size) {
  ByteRange whole{0, size, false, true};
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return whole;
  std::string_view range_text = std::string_view(header).substr(kPrefix.size());
  if (range_text.find(',') != std::string_view::npos) return whole;
  auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first = range_text.substr(0, dash);
  auto last = range_text.substr(dash + 1);
  ByteRange r;
  r.partial = true;
  if (first.empty()) {
    auto n = parse_u64(last);
    if (!n) return whole;
    if (*n == 0 || size == 0) {
      r.satisfiable = false;
      return r;
    }
    r.length = std::min(*n, size);
    r.start = size - r.length;
    return r;
  }
  auto a = parse_u64(first);
  if (!a) return whole;
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!last.empty()) {
    auto b = parse_u64(last);
    if (!b || *b < *a) return whole;
    end = std::min(*b, end);
  }
  if (*a >= size) {
    r.satisfiable = false;
    return r;
  }
  r.start = *a;
  r.length = end - *a + 1;
  return r;
}

// Changes the byte at `corrupt` (a position in the object or part) if it lies among the `len`
// bytes at `position`.
void corrupt_byte(std::optional<std::uint64_t> corrupt, std::uint64_t position, char* data,
                  std::size_t len) {
  if (corrupt && *corrupt >= position && *corrupt - position < len) {
    data[*corrupt - position] = static_cast<char>(data[*corrupt - position] ^ 0xFF);
  }
}

bool checksum_mode_enabled(const httplib::Request& req) {
  std::string mode = req.get_header_value("x-amz-checksum-mode");
  std::transform(mode.begin(), mode.end(), mode.begin(), ::toupper);
  return mode == "ENABLED";
}

bool check_link(Service& service, std::string_view method, const httplib::Request& req,
                httplib::Response& res) {
  switch (service.signer.verify(method, req)) {
    case LinkSigner::Verdict::ok:
      return true;
    case LinkSigner::Verdict::expired:
      send_storage_error(res, 403, "AccessDenied", "Request has expired", req.path);
      return false;
    case LinkSigner::Verdict::bad_signature:
      send_storage_error(res, 403, "SignatureDoesNotMatch",
                         "The request signature we calculated does not match the signature you "
                         "provided.",
                         req.path);
      return false;
  }
  return false;
}

void serve_object(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!check_link(service, "GET", req, res)) return;
  const std::string video_id = req.matches[1];
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string content_type;
  std::string etag;
  {
    std::lock_guard lock(service.mu);
    const Video* v = service.library.video(video_id);
    if (!v) {
      send_storage_error(res, 404, "NoSuchKey", "The specified key does not exist.", req.path);
      return;
    }
    file = v->file;
    size = v->size;
    content_type = v->content_type;
    etag = v->etag;
  }
  std::shared_ptr<FileDescriptor> fd;
  if (!file.empty()) {
    fd = std::make_shared<FileDescriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0) {
      send_storage_error(res, 404, "NoSuchKey", "The specified key does not exist.", req.path);
      return;
    }
    size = static_cast<std::uint64_t>(st.st_size);
  }

  // The library would apply the Range itself, without the 416 rules; this route answers it.
  const_cast<httplib::Request&>(req).ranges.clear();
  ByteRange range = parse_range(req.get_header_value("Range"), size);
  res.set_header("Accept-Ranges", "bytes");
  if (!range.satisfiable) {
    res.set_header("Content-Range", fmt::format("bytes */{}", size));
    send_storage_error(res, 416, "InvalidRange", "The requested range is not satisfiable",
                       req.path);
    return;
  }
  // The ETag and the checksum name the whole object, whatever range is served. With --etag fast
  // an object is named without reading it (and states no digest), as parts are.
  const bool fast = service.options.fast_etag;
  if (etag.empty()) {
    etag = fast ? "obj-" + service.signer.tag(fmt::format("{}:{}", video_id, size))
                : service.object_digests.get(ObjectDigests::Kind::md5_hex, video_id, file, size);
  }
  if (!etag.empty()) res.set_header("ETag", "\"" + etag + "\"");
  if (!fast && checksum_mode_enabled(req)) {
    auto sha256 =
        service.object_digests.get(ObjectDigests::Kind::sha256_base64, video_id, file, size);
    if (!sha256.empty()) res.set_header("x-amz-checksum-sha256", sha256);
  }
  if (range.partial) {
    res.status = 206;
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.start,
                                                range.start + range.length - 1, size));
  } else {
    res.status = 200;
  }
  if (range.length == 0) {
    res.set_content("", content_type);
    return;
  }

  RequestFaults faults = current_faults();
  auto buffer = std::make_shared<std::vector<char>>(kIoBlock);
  auto throttle = std::make_shared<Throttle>(faults.bytes_per_second);
  std::string id = video_id;
  std::uint64_t start = range.start;
  res.set_content_provider(
      static_cast<size_t>(range.length), content_type,
      [fd, buffer, throttle, faults, id, start](size_t offset, size_t length,
                                                httplib::DataSink& sink) {
        std::size_t n = std::min(length, buffer->size());
        if (throttle->active()) {
          n = std::min<std::size_t>(n, std::max<std::uint64_t>(4096, faults.bytes_per_second / 20));
        }
        if (faults.drop_after_bytes) {
          std::uint64_t allowed =
              *faults.drop_after_bytes > offset ? *faults.drop_after_bytes - offset : 0;
          if (allowed == 0) {
            if (auto* conn = current_connection()) conn->abort();
            return false;
          }
          n = static_cast<std::size_t>(std::min<std::uint64_t>(n, allowed));
        }
        if (fd) {
          ssize_t got = ::pread(fd->fd, buffer->data(), n, static_cast<off_t>(start + offset));
          if (got <= 0) return false;
          n = static_cast<std::size_t>(got);
        } else {
          generated_bytes(id, start + offset, buffer->data(), n);
        }
        corrupt_byte(faults.corrupt_offset, start + offset, buffer->data(), n);
        if (!sink.write(buffer->data(), n)) return false;
        return throttle->pace(offset + n);
      });
}

void store_part(Service& service, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader) {
  const std::string upload_id = req.matches[1];
  auto drain = [&] {
    if (reader) (*reader)([](const char*, size_t) { return true; });
  };
  if (!check_link(service, "PUT", req, res)) {
    drain();
    return;
  }
  // Part numbers count from 1 to the session's number of chunks.
  const std::uint64_t part_number = parse_u64(std::string(req.matches[2])).value_or(0);
  std::filesystem::path dir;
  bool known = false;
  // Whether the session held this part confirmed when the request began: only then is the body
  // a part sent again. A body the client sent before the confirmation (one whose connection it
  // left, read here to its end later) is an earlier send finishing late.
  bool confirmed_before = false;
  {
    std::lock_guard lock(service.mu);
    if (UploadSession* s = service.uploads.find(upload_id)) {
      known = true;
      if (part_number >= 1 && part_number <= std::max<std::uint64_t>(s->total_chunks, 1)) {
        dir = s->dir;
        confirmed_before = s->confirmed.contains(part_number - 1);
      }
    }
  }
  if (dir.empty()) {
    drain();
    if (known) {
      send_storage_error(res, 400, "InvalidArgument", "Part number must be within the upload",
                         req.path);
    } else {
      send_storage_error(res, 404, "NoSuchUpload", kNoSuchUpload, req.path);
    }
    return;
  }
  RequestFaults faults = current_faults();
  if (faults.status) {
    // Read the body first so that the client sees the answer rather than a broken pipe.
    if (faults.drop_after_bytes) {
      faults.status.reset();
    } else {
      drain();
      send_storage_fault(res, *faults.status, faults.message, req.path);
      return;
    }
  }
  const std::uint64_t index = part_number - 1;
  auto tmp = dir / fmt::format("part-{}.{}.tmp", index, random_hex(6));
  FileDescriptor out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.fd < 0) {
    drain();
    send_storage_error(res, 500, "InternalError", std::strerror(errno), req.path);
    return;
  }
  std::unique_ptr<PartDigest> digest;
  if (service.options.fast_etag) {
    digest = std::make_unique<FastDigest>();
  } else {
    digest = std::make_unique<Md5>();
  }
  PartSink sink(out.fd, std::move(digest));
  std::uint64_t received = 0;
  bool dropped = false;
  Throttle throttle(faults.bytes_per_second);
  bool complete = true;
  if (reader) {
    complete = (*reader)([&](const char* data, size_t len) {
      if (faults.drop_after_bytes && received + len > *faults.drop_after_bytes) {
        dropped = true;
        if (auto* conn = current_connection()) conn->abort();
        return false;
      }
      const std::uint64_t position = received;
      received += len;
      bool written;
      if (faults.corrupt_offset && *faults.corrupt_offset >= position &&
          *faults.corrupt_offset - position < len) {
        // Stored altered: the part's ETag names the bytes as stored, not as sent.
        std::string altered(data, len);
        corrupt_byte(faults.corrupt_offset, position, altered.data(), len);
        written = sink.write(altered.data(), len);
      } else {
        written = sink.write(data, len);
      }
      return written && throttle.pace(received);
    });
  }
  auto stored = sink.finish();
  if (!complete || !stored || dropped) {
    ::unlink(tmp.c_str());
    if (complete && !dropped && !stored) {
      send_storage_error(res, 500, "InternalError", "Cannot store part", req.path);
    }
    return;
  }
  const auto& [etag, written] = *stored;
  auto final_path = dir / fmt::format("part-{}", index);
  {
    std::lock_guard lock(service.mu);
    UploadSession* s = service.uploads.find(upload_id);
    if (!s) {
      ::unlink(tmp.c_str());
      send_storage_error(res, 404, "NoSuchUpload", kNoSuchUpload, req.path);
      return;
    }
    std::filesystem::rename(tmp, final_path);
    s->parts[index] = StoredPart{written, etag, final_path};
    auto& tally = service.uploads.tally[s->filename];
    tally.parts_stored++;
    if (confirmed_before) tally.confirmed_resent++;
    auto c = s->confirmed.find(index);
    if (c != s->confirmed.end() && c->second != etag) s->confirmed.erase(c);
  }
  res.status = 200;
  res.set_header("ETag", "\"" + etag + "\"");
}

}  // namespace

std::string LinkSigner::mac(std::string_view method, std::string_view path, std::string_view issued,
                            std::string_view expires) const {
  std::string text = fmt::format("{}\n{}\n{}\n{}", method, path, issued, expires);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &len);
  return to_hex(digest, len);
}

std::string LinkSigner::sign(std::string_view method, std::string_view path,
                             Clock::time_point expires) const {
  std::string issued = std::to_string(now_us());
  std::string exp = std::to_string(unix_seconds(expires));
  return fmt::format("issued={}&expires={}&signature={}", issued, exp,
                     mac(method, path, issued, exp));
}

LinkSigner::Verdict LinkSigner::verify(std::string_view method, const httplib::Request& req) const {
  std::string issued = req.get_param_value("issued");
  std::string expires = req.get_param_value("expires");
  std::string signature = req.get_param_value("signature");
  auto issued_us = parse_i64(issued);
  auto expires_s = parse_i64(expires);
  if (!issued_us || !expires_s || signature.empty()) return Verdict::bad_signature;
  std::string expected = mac(method, req.path, issued, expires);
  if (CRYPTO_memcmp(expected.data(), signature.data(),
                    std::min(expected.size(), signature.size())) != 0 ||
      expected.size() != signature.size()) {
    return Verdict::bad_signature;
  }
  if (*expires_s <= unix_seconds(Clock::now()) || *issued_us < not_before_us_.load()) {
    return Verdict::expired;
  }
  return Verdict::ok;
}

std::string LinkSigner::tag(std::string_view text) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &len);
  return to_hex(digest, 8);
}

void LinkSigner::expire_all() {
  not_before_us_.store(now_us() + 1);
}

void generated_bytes(std::string_view id, std::uint64_t offset, char* out, std::size_t len) {
  std::uint64_t seed = 0xcbf29ce484222325ull;
  for (unsigned char c : id) {
    seed ^= c;
    seed *= 0x100000001b3ull;
  }
  auto word = [seed](std::uint64_t w) {
    std::uint64_t z = seed + (w + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::size_t i = 0;
  // Unaligned head, whole words, unaligned tail.
  while (i < len && (offset + i) % 8 != 0) {
    std::uint64_t o = offset + i;
    out[i++] = static_cast<char>((word(o / 8) >> (8 * (o % 8))) & 0xff);
  }
  for (; i + 8 <= len; i += 8) {
    std::uint64_t z = word((offset + i) / 8);
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<char>((z >> (8 * b)) & 0xff);
  }
  while (i < len) {
    std::uint64_t o = offset + i;
    out[i++] = static_cast<char>((word(o / 8) >> (8 * (o % 8))) & 0xff);
  }
}

void send_storage_fault(httplib::Response& res, int status, const std::string& message,
                        std::string_view resource) {
  std::string code = status == 503   ? "SlowDown"
                     : status == 500 ? "InternalError"
                     : status == 403 ? "AccessDenied"
                     : status == 404 ? "NoSuchKey"
                     : status == 429 ? "TooManyRequests"
                                     : "ServiceError";
  std::string text = !message.empty() ? message
                     : status == 503  ? "Please reduce your request rate."
                     : status == 403  ? "Request has expired"
                                      : "We encountered an internal error.";
  send_storage_error(res, status, code, text, resource);
}

void send_storage_error(httplib::Response& res, int status, std::string_view code,
                        std::string_view message, std::string_view resource) {
  res.status = status;
  res.set_content(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                              "<Message>{}</Message><Resource>{}</Resource>"
                              "<RequestId>{}</RequestId></Error>",
                              code, html_escape(message), html_escape(resource),
                              current_request_id().empty() ? random_hex(8) : current_request_id()),
                  "application/xml");
}

namespace {

// The name as it stands in a link's path. Clients fold a segment of one or two dots away as they
// do "./" and "../", however it is encoded, and an empty one names no object: such names stand as
// underscores, one per character. The route finds the object by the video's id.
std::string link_name(std::string_view name) {
  if (name.find_first_not_of('.') == std::string_view::npos) {
    return std::string(std::max<std::size_t>(name.size(), 1), '_');
  }
  return std::string(name);
}

}  // namespace

std::string download_url(const Service& service, const Video& video) {
  std::string name = link_name(video.filename);
  std::string path = "/storage/objects/" + video.id + "/" + name;
  auto expires = Clock::now() + std::chrono::seconds(service.link_ttl_seconds.load());
  // Like a pre-signed link that signs the checksum-mode header, so that a client may ask for the
  // object's SHA-256 with it (not with --etag fast, where objects state no digest).
  std::string signed_headers =
      service.options.fast_etag ? "" : "X-Amz-SignedHeaders=host%3Bx-amz-checksum-mode&";
  return fmt::format("{}/storage/objects/{}/{}?{}{}", service.base_url, video.id, url_encode(name),
                     signed_headers, service.signer.sign("GET", path, expires));
}

std::string ObjectDigests::get(Kind kind, const std::string& id, const std::filesystem::path& file,
                               std::uint64_t size) {
  auto key = std::make_tuple(kind, id, size);
  {
    std::lock_guard lock(mu_);
    if (auto it = known_.find(key); it != known_.end()) return it->second;
  }
  // Computed without the lock: answers about other objects need not wait for this one.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), kind == Kind::md5_hex ? EVP_md5() : EVP_sha256(), nullptr);
  std::vector<char> buffer(kIoBlock);
  if (!file.empty()) {
    FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return {};
    for (std::uint64_t at = 0;;) {
      ssize_t got = ::pread(in.fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {};
      if (got == 0) break;
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
  } else {
    for (std::uint64_t at = 0; at < size;) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
      generated_bytes(id, at, buffer.data(), n);
      EVP_DigestUpdate(ctx.get(), buffer.data(), n);
      at += n;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string value;
  if (kind == Kind::md5_hex) {
    value = to_hex(digest, len);
  } else {
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest,
                            static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    value = std::move(b64);
  }
  std::lock_guard lock(mu_);
  known_.emplace(key, value);
  return value;
}

std::string multipart_etag(const std::vector<std::string>& part_etags) {
  std::string joined;
  for (const auto& etag : part_etags) {
    const bool md5 =
        etag.size() == 32 && etag.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!md5) {
      joined += etag;
      continue;
    }
    for (std::size_t i = 0; i < 32; i += 2) {
      joined += static_cast<char>(std::stoi(etag.substr(i, 2), nullptr, 16));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_md5(), nullptr);
  return fmt::format("{}-{}", to_hex(digest, len), part_etags.size());
}

std::string part_url(const Service& service, const std::string& upload_id, int part_number) {
  std::string path = fmt::format("/storage/uploads/{}/{}", upload_id, part_number);
  auto expires = Clock::now() + std::chrono::seconds(service.link_ttl_seconds.load());
  return fmt::format("{}{}?{}", service.base_url, path, service.signer.sign("PUT", path, expires));
}

void register_storage_routes(HttpServer& server, Service& service) {
  // HEAD is answered by the GET route; the library leaves the body out.
  server.Get(R"(/storage/objects/([^/]+)/(.+))",
             [&service](const httplib::Request& req, httplib::Response& res) {
               serve_object(service, req, res);
             });
  server.Put(
      R"(/storage/uploads/([^/]+)/([0-9]+))",
      [&service](const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) { store_part(service, req, res, &reader); });
  // A part without a body never reaches the content-reader route.
  server.Put(R"(/storage/uploads/([^/]+)/([0-9]+))",
             [&service](const httplib::Request& req, httplib::Response& res) {
               store_part(service, req, res, nullptr);
             });
}

}  // namespace vantri::sandbox
