#include "core/shell/session_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/host/os/files.h"

namespace vantri::shell {

namespace {

std::string os_error(int err) {
  return os::errno_text(err);
}

}  // namespace

std::filesystem::path session_token_file(const std::filesystem::path& data_dir) {
  return data_dir / "session-token";
}

Result<std::optional<std::string>> FileSecretStore::load() {
  auto fd = env_.open(file_.string(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == ENOENT) return std::optional<std::string>();
    return fail(fmt::format("Cannot read the stored session: {}", os_error(fd.error())));
  }
  auto st = env_.fstat(fd->get());
  if (!st) return fail(fmt::format("Cannot read the stored session: {}", os_error(st.error())));
  if (!S_ISREG(st->st_mode)) return fail("Cannot read the stored session: not a regular file");
  // A copy that others could read is not trusted to have stayed private; treat it as absent.
  if ((st->st_mode & 077) != 0 || st->st_uid != ::geteuid()) {
    return fail("Cannot read the stored session: its file is readable by others");
  }
  std::string token;
  char buf[4096];
  for (;;) {
    auto n = env_.read(fd->get(), buf, sizeof buf);
    if (!n) return fail(fmt::format("Cannot read the stored session: {}", os_error(n.error())));
    if (*n == 0) break;
    token.append(buf, *n);
  }
  if (token.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(token));
}

Result<void> FileSecretStore::store(const std::string& token) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail(fmt::format("Cannot store the session: {}", ec.message()));
  // Created owner-only from the start (the token is never readable by others, not even
  // briefly), flushed, renamed into place and the directory flushed: a power cut right after a
  // sign-in cannot lose the stored session.
  auto stored = os::replace_file(env_, file_.string(), token, os::ReplaceOptions{.mode = 0600});
  if (!stored) {
    (void)env_.unlink(file_.string() + ".tmp");  // no copy of the token stays behind
    return fail(fmt::format("Cannot store the session: {}", stored.error()));
  }
  return {};
}

Result<void> FileSecretStore::clear() {
  if (auto removed = env_.unlink(file_.string()); !removed && removed.error() != ENOENT) {
    return fail(fmt::format("Cannot clear the stored session: {}", os_error(removed.error())));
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
