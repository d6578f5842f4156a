// The shell's static policies: which platform operations the main window may call, which URLs
// may leave the application, and which documents belong to it.
#include <gtest/gtest.h>

#include <string>

#include "core/shell/permissions.h"
#include "core/shell/url_policy.h"

namespace vantri::shell {
namespace {

TEST(ShellPermissions, GrantsTheMainWindowItsOperationsOnly) {
  struct Case {
    const char* window;
    const char* operation;
    bool granted;
  };
  const Case cases[] = {
      {"main", "dialog.open", true},
      {"main", "dialog.message", true},
      {"main", "dialog.save", true},
      {"main", "shell.open", true},
      {"main", "window.close", true},
      {"main", "window.destroy", true},
      {"main", "window.toggle_maximize", true},
      {"main", "window.inner_size", true},
      {"main", "window.is_always_on_top", true},
      {"main", "event.listen", true},
      {"main", "window.start_dragging", true},
      // Operations nothing handles are not granted either.
      {"main", "fs.exists", false},
      {"main", "fs.read", false},
      {"main", "event.emit", false},
      {"main", "webview.toggle_devtools", false},
      {"main", "window.cursor_position", false},
      {"main", "tray.set_tooltip", false},
      // Reading a whole file by path, changing the window, running programs: never granted.
      {"main", "fs.read_file", false},
      {"main", "fs.write_file", false},
      {"main", "window.set_size", false},
      {"main", "window.set_title", false},
      {"main", "window.set_always_on_top", false},
      {"main", "shell.execute", false},
      {"main", "Dialog.open", false},
      {"main", "dialog.open ", false},
      {"main", "", false},
      // No other window exists, so nothing is granted to one.
      {"other", "dialog.open", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_granted(c.window, c.operation), c.granted) << c.window << " " << c.operation;
    EXPECT_EQ(check_permission(c.window, c.operation).has_value(), c.granted) << c.operation;
  }
}

TEST(ShellPermissions, RefusalNamesTheOperationAndTheWindow) {
  auto refused = check_permission("main", "fs.read_file");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed: fs.read_file is not granted to window main");
}

TEST(ShellUrlPolicy, OpensOnlyWebMailAndTelephoneLinks) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com/a?b=c#d", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://user@example.com:8443/x", true},
      {"mailto:someone@example.com", true},
      {"tel:+15550100", true},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"vantri://app/index.html", false},
      {"smb://host/share", false},
      {"ftp://example.com/", false},
      {"https://", false},
      {"https:example.com", false},
      {"https://:80/", false},
      {"mailto:", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--option", false},
      {"", false},
      {":", false},
  };
  for (const Case& c : cases) {
    auto verdict = check_openable_url(c.url);
    EXPECT_EQ(verdict.has_value(), c.openable) << c.url;
    if (!verdict) {
      EXPECT_TRUE(verdict.error().starts_with("Not allowed: shell.open")) << c.url;
    }
  }
}

TEST(ShellUrlPolicy, OnlyTheApplicationsOwnOriginIsOurs) {
  EXPECT_TRUE(is_app_uri("vantri://app/index.html"));
  EXPECT_TRUE(is_app_uri("vantri://app/assets/index-DbZExG00.js"));
  EXPECT_FALSE(is_app_uri("vantri://app"));
  EXPECT_FALSE(is_app_uri("vantri://app.evil.example/index.html"));
  EXPECT_FALSE(is_app_uri("vantri://other/index.html"));
  EXPECT_FALSE(is_app_uri("https://vantri://app/"));
  EXPECT_FALSE(is_app_uri("http://127.0.0.1/vantri://app/"));
  EXPECT_FALSE(is_app_uri(""));
}

}  // namespace
}  // namespace vantri::shell
