#include "core/shell/session_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/host/unique_fd.h"

namespace vantri::shell {

namespace {

std::string os_error(int err) {
  return std::strerror(err);
}

}  // namespace

std::filesystem::path session_token_file(const std::filesystem::path& data_dir) {
  return data_dir / "session-token";
}

Result<std::optional<std::string>> FileSecretStore::load() {
  UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(fmt::format("Cannot read the stored session: {}", os_error(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(fmt::format("Cannot read the stored session: {}", os_error(errno)));
  }
  // A copy that others could read is not trusted to have stayed private; treat it as absent.
  if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
    return fail("Cannot read the stored session: its file is readable by others");
  }
  std::string token;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("Cannot read the stored session: {}", os_error(errno)));
    }
    if (n == 0) break;
    token.append(buf, static_cast<std::size_t>(n));
  }
  if (token.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(token));
}

Result<void> FileSecretStore::store(const std::string& token) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail(fmt::format("Cannot store the session: {}", ec.message()));
  const std::filesystem::path tmp = file_.string() + ".tmp";
  ::unlink(tmp.c_str());
  // Created owner-only from the start: the token is never readable by others, not even briefly.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(fmt::format("Cannot store the session: {}", os_error(errno)));
  std::size_t written = 0;
  while (written < token.size()) {
    ssize_t n = ::write(fd.get(), token.data() + written, token.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::unlink(tmp.c_str());
      return fail(fmt::format("Cannot store the session: {}", os_error(err)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::rename(tmp.c_str(), file_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(fmt::format("Cannot store the session: {}", os_error(err)));
  }
  return {};
}

Result<void> FileSecretStore::clear() {
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("Cannot clear the stored session: {}", os_error(errno)));
  }
  return {};
}

SessionTokens::SessionTokens(std::unique_ptr<SecretStore> keyring,
                             std::unique_ptr<SecretStore> fallback)
    : keyring_(std::move(keyring)), fallback_(std::move(fallback)) {}

Result<std::optional<std::string>> SessionTokens::load() {
  std::lock_guard lock(mu_);
  if (cached_) return *cached_;
  if (keyring_) {
    auto from_keyring = keyring_->load();
    if (from_keyring && *from_keyring) {
      cached_ = *from_keyring;
      return *cached_;
    }
  }
  // Either no keyring answered or it holds nothing: a token stored while no keyring ran may be
  // in the file.
  auto from_file = fallback_->load();
  if (!from_file) return from_file;
  cached_ = *from_file;
  return *cached_;
}

Result<void> SessionTokens::store(const std::string& token) {
  if (token.empty()) return clear();
  std::lock_guard lock(mu_);
  if (keyring_ && keyring_->store(token)) {
    // The keyring holds it now; no clear-text copy stays behind.
    (void)fallback_->clear();
    cached_ = std::optional<std::string>(token);
    return {};
  }
  auto stored = fallback_->store(token);
  if (!stored) return stored;
  cached_ = std::optional<std::string>(token);
  return {};
}

Result<void> SessionTokens::clear() {
  std::lock_guard lock(mu_);
  cached_.reset();
  // A keyring that cannot be reached holds nothing this run stored; the file was the store then.
  if (keyring_) (void)keyring_->clear();
  auto file_cleared = fallback_->clear();
  if (!file_cleared) return file_cleared;
  cached_ = std::optional<std::string>();
  return {};
}

}  // namespace vantri::shell
