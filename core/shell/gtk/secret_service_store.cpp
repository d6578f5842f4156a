// The session token in the Secret Service (GNOME Keyring, KWallet and the like) through libsecret.
// One item per application, found by the application identifier. Calls are synchronous D-Bus
// round trips; the caller keeps them off the main thread.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "core/shell/keyring.h"

namespace vantri::shell {

namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(const Identity& identity)
      : app_id_(identity.app_id),
        schema_name_(identity.app_id + ".session"),
        label_(fmt::format("{} session", identity.product_name)) {
    // With no flags set, libsecret matches the schema name as well as the attribute, so changing
    // the ".session" suffix would leave items already stored unfound.
    schema_ = secret_schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, "application",
                                SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  }
  ~SecretServiceStore() override { secret_schema_unref(schema_); }

  Result<std::optional<std::string>> load() override {
    GError* raw = nullptr;
    gchar* value = secret_password_lookup_sync(schema_, nullptr, &raw, "application",
                                               app_id_.c_str(), nullptr);
    // Takes ownership only after the call has filled `raw`; each return below then frees the
    // error, and a null one never reaches the deleter.
    ErrorPtr error(raw);
    if (error) return fail(fmt::format("Cannot read the keyring: {}", error->message));
    // Null without an error means that no item matches, which is not a failure.
    if (!value) return std::optional<std::string>();
    std::string token(value);
    // Must follow the copy into `token`; libsecret wipes this buffer as it frees it.
    secret_password_free(value);
    return std::optional<std::string>(std::move(token));
  }

  Result<void> store(const std::string& token) override {
    GError* raw = nullptr;
    // An item with the same attributes is updated, so a second store() replaces the token instead
    // of adding another.
    gboolean ok = secret_password_store_sync(schema_, SECRET_COLLECTION_DEFAULT, label_.c_str(),
                                             token.c_str(), nullptr, &raw, "application",
                                             app_id_.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!ok || error) {
      return fail(
          fmt::format("Cannot write the keyring: {}", error ? error->message : "unknown error"));
    }
    return {};
  }

  Result<void> clear() override {
    GError* raw = nullptr;
    secret_password_clear_sync(schema_, nullptr, &raw, "application", app_id_.c_str(), nullptr);
    ErrorPtr error(raw);
    // The call's boolean result is ignored because it is false also when nothing matched; only an
    // error counts as failure.
    if (error) return fail(fmt::format("Cannot clear the keyring: {}", error->message));
    return {};
  }

 private:
  std::string app_id_;
  std::string schema_name_;
  std::string label_;
  SecretSchema* schema_ = nullptr;
};

}  // namespace

std::unique_ptr<SecretStore> make_keyring_store(const Identity& identity) {
  // Nothing contacts the service here: if none runs, that shows as errors from the first calls,
  // and SessionTokens then turns to its file.
  return std::make_unique<SecretServiceStore>(identity);
}

}  // namespace vantri::shell
