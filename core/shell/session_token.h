// Where the signed-in session's token rests between runs: the desktop's Secret Service, or, where
// none runs, a file only its owner can read in the application data directory. Web storage never
// holds it. The token is cached in memory for the run and never written to any log.
//
// Thread safety: SessionTokens may be used from any thread; calls are serialised internally and
// may block (the keyring is a D-Bus round trip), so callers run them on the runtime.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri::shell {

// One place a token can be kept.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored token, nullopt when none is stored; an error when the store cannot be reached.
  virtual Result<std::optional<std::string>> load() = 0;
  virtual Result<void> store(const std::string& token) = 0;
  // Removing what is not there succeeds.
  virtual Result<void> clear() = 0;
};

// A file with mode 0600, replaced atomically and durably on every store.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file, os::Env& env = os::system_env())
      : file_(std::move(file)), env_(env) {}
  Result<std::optional<std::string>> load() override;
  Result<void> store(const std::string& token) override;
  Result<void> clear() override;

 private:
  std::filesystem::path file_;
  os::Env& env_;
};

class SessionTokens {
 public:
  // `keyring` may be null (no Secret Service support); `fallback` is used whenever the keyring
  // cannot be reached.
  SessionTokens(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> fallback);

  // The stored token, or nullopt when signed out.
  Result<std::optional<std::string>> load();
  // An empty token clears.
  Result<void> store(const std::string& token);
  Result<void> clear();

 private:
  std::mutex mu_;
  std::unique_ptr<SecretStore> keyring_;
  std::unique_ptr<SecretStore> fallback_;
  // What is stored, once known: outer nullopt = not read yet.
  std::optional<std::optional<std::string>> cached_;
};

// The file the fall-back keeps the token in, inside the application data directory.
std::filesystem::path session_token_file(const std::filesystem::path& data_dir);

}  // namespace vantri::shell
