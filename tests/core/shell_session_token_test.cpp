// The session token's resting places: the keyring when it answers, an owner-only file when it
// does not, and never both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/shell/session_token.h"
#include "tests/core/support/temp_dir.h"

namespace vantri::shell {
namespace {

// A keyring that holds one value in memory, or is unreachable.
class FakeKeyring final : public SecretStore {
 public:
  // Both pointers lead to variables of the test, which must outlive the fake. That lets a test
  // switch the keyring on after handing it over, and lets a second fake see what the first one
  // stored.
  FakeKeyring(bool* reachable, std::optional<std::string>* value)
      : reachable_(reachable), value_(value) {}
  Result<std::optional<std::string>> load() override {
    // Counted before the reachability check, so a failed attempt counts as well.
    ++*loads;
    if (!*reachable_) return fail("Cannot read the keyring: no Secret Service");
    // An empty keyring is a success holding nullopt, distinct from the failure above; the fallback
    // tests rely on both cases.
    return *value_;
  }
  Result<void> store(const std::string& token) override {
    if (!*reachable_) return fail("Cannot write the keyring: no Secret Service");
    *value_ = token;
    return {};
  }
  Result<void> clear() override {
    if (!*reachable_) return fail("Cannot clear the keyring: no Secret Service");
    value_->reset();
    return {};
  }
  // Points at the fake's own counter until a test redirects it to a variable it can still read
  // once the fake has been moved away.
  int* loads = &own_loads_;

 private:
  bool* reachable_;
  std::optional<std::string>* value_;
  int own_loads_ = 0;
};

unsigned mode_of(const std::filesystem::path& p) {
  // Zeroed first, so a failed stat yields mode 0 and not leftover bytes.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask strips the file type bits, leaving a value that compares directly with 0600.
  return st.st_mode & 0777;
}

TEST(ShellFileSecretStore, KeepsTheTokenOwnerOnly) {
  test::TempDir dir;
  // The folder "nested" does not exist yet: loading must report no token, not an error, and
  // storing must create the folder.
  FileSecretStore store(dir / "nested" / "session-token");
  EXPECT_EQ(store.load().value(), std::nullopt);
  ASSERT_TRUE(store.store("tok-abc"));
  EXPECT_EQ(mode_of(dir / "nested" / "session-token"), 0600u);
  EXPECT_EQ(store.load().value(), "tok-abc");
  ASSERT_TRUE(store.store("tok-second"));
  EXPECT_EQ(store.load().value(), "tok-second");
  EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "session-token.tmp"));
  ASSERT_TRUE(store.clear());
  EXPECT_EQ(store.load().value(), std::nullopt);
  EXPECT_TRUE(store.clear()) << "clearing nothing succeeds";
}

TEST(ShellFileSecretStore, DistrustsAFileOthersCouldRead) {
  test::TempDir dir;
  auto file = dir.write("session-token", "tok-leaked");
  ::chmod(file.c_str(), 0644);
  // The file now has mode 0644, so loading fails outright; it neither returns the token nor
  // reports that none is saved.
  auto r = FileSecretStore(file).load();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("readable by others"), std::string::npos);
  EXPECT_EQ(r.error().find("tok-leaked"), std::string::npos) << "the token never reaches a message";
}

TEST(ShellSessionTokens, FallsBackToTheFileWithoutAKeyring) {
  test::TempDir dir;
  bool reachable = false;
  std::optional<std::string> keyring_value;
  {
    // The inner scope ends this object before the next one is built, so the later load has to come
    // from the file and not from memory.
    SessionTokens tokens(std::make_unique<FakeKeyring>(&reachable, &keyring_value),
                         std::make_unique<FileSecretStore>(dir / "session-token"));
    // The unreachable keyring is not passed on as an error; with no file either, the answer is
    // simply no token.
    EXPECT_EQ(tokens.load().value(), std::nullopt);
    ASSERT_TRUE(tokens.store("tok-file"));
    EXPECT_EQ(test::read_file(dir / "session-token"), "tok-file");
  }
  // The next run finds it again.
  SessionTokens next(std::make_unique<FakeKeyring>(&reachable, &keyring_value),
                     std::make_unique<FileSecretStore>(dir / "session-token"));
  EXPECT_EQ(next.load().value(), "tok-file");
  // Succeeds although the keyring's own clear fails, since the token was in the file.
  ASSERT_TRUE(next.clear());
  EXPECT_FALSE(std::filesystem::exists(dir / "session-token"));
  // Asks the same object that has already returned "tok-file", so clearing must also drop any
  // remembered value.
  EXPECT_EQ(next.load().value(), std::nullopt);
}

TEST(ShellSessionTokens, AReachableKeyringHoldsItAndNoClearCopyStays) {
  test::TempDir dir;
  bool reachable = false;
  std::optional<std::string> keyring_value;
  // A token stored while no keyring ran...
  ASSERT_TRUE(FileSecretStore(dir / "session-token").store("tok-old"));
  reachable = true;
  SessionTokens tokens(std::make_unique<FakeKeyring>(&reachable, &keyring_value),
                       std::make_unique<FileSecretStore>(dir / "session-token"));
  // ...is still found when the keyring holds nothing.
  EXPECT_EQ(tokens.load().value(), "tok-old");
  // Storing puts it in the keyring and removes the file.
  ASSERT_TRUE(tokens.store("tok-new"));
  EXPECT_EQ(keyring_value, "tok-new");
  EXPECT_FALSE(std::filesystem::exists(dir / "session-token"));
  EXPECT_EQ(tokens.load().value(), "tok-new");
  // Treated as a clear: the keyring ends up with no value at all, not with an empty string.
  ASSERT_TRUE(tokens.store(""));
  EXPECT_EQ(keyring_value, std::nullopt) << "an empty token signs out";
  EXPECT_EQ(tokens.load().value(), std::nullopt);
}

TEST(ShellSessionTokens, ReadsTheKeyringOncePerRun) {
  test::TempDir dir;
  bool reachable = true;
  std::optional<std::string> keyring_value = "tok-cached";
  auto keyring = std::make_unique<FakeKeyring>(&reachable, &keyring_value);
  int loads = 0;
  // Has to happen before the move below, which leaves this pointer null.
  keyring->loads = &loads;
  SessionTokens tokens(std::move(keyring),
                       std::make_unique<FileSecretStore>(dir / "session-token"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tokens.load().value(), "tok-cached");
  // Three loads reach the keyring once; the other two are answered from the value kept by
  // SessionTokens.
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace vantri::shell
