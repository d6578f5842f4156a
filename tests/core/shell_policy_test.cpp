// The shell's static policies: which platform operations the main window may call, which URLs
// may leave the application, which documents belong to it and where a navigation goes, and the
// content security policy of its document.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/shell/content_policy.h"
#include "core/shell/permissions.h"
#include "core/shell/url_policy.h"

namespace vantri::shell {
namespace {

// Both strings have to match exactly: "Dialog.open" and "dialog.open " with a trailing blank are
// refused, and "dialog.open" itself is refused to the window "other".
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
      {"main", "notification.send", true},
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
    // The yes/no answer and the result that carries an error are two entry points to one policy,
    // so each row runs through both; a change that reaches just one of them fails here.
    EXPECT_EQ(check_permission(c.window, c.operation).has_value(), c.granted) << c.operation;
  }
}

TEST(ShellPermissions, RefusalNamesTheOperationAndTheWindow) {
  auto refused = check_permission("main", "fs.read_file");
  // Stops the test when the call is granted, because the next check reads an error that a granted
  // result does not hold.
  ASSERT_FALSE(refused);
  // The whole message is compared, so a change of its wording has to be made here as well.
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
      // Checks just the start of the message, which names the operation the page asked for; the
      // reason after it may differ from row to row.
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
  // The application's prefix stands inside this address and the next one, so the comparison must
  // be anchored at the start; a search within the string would accept both.
  EXPECT_FALSE(is_app_uri("https://vantri://app/"));
  EXPECT_FALSE(is_app_uri("http://127.0.0.1/vantri://app/"));
  EXPECT_FALSE(is_app_uri(""));
}

// A navigation has three outcomes: load in the window, open externally, or drop. Being openable as
// a link is not enough to leave by navigation: a mailto address passes check_openable_url, yet it
// is dropped here.
TEST(ShellNavigation, OnlyTheApplicationsDocumentsLoadAndWebAddressesGoToTheBrowser) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    V verdict;
  };
  const Case cases[] = {
      {"vantri://app/index.html", V::load},
      {"vantri://app/index.html#projects", V::load},
      {"vantri://app/close-test", V::load},
      {"https://example.com/docs", V::open_externally},
      {"HTTP://example.com", V::open_externally},
      {"http://127.0.0.1:8080/activate?code=x", V::open_externally},
      // Web addresses the link handler would refuse are dropped too.
      {"https://", V::drop},
      {"https://example.com/a b", V::drop},
      // Nothing else leaves the window or replaces the document.
      {"mailto:team@example.com", V::drop},
      {"file:///etc/passwd", V::drop},
      {"javascript:alert(1)", V::drop},
      {"data:text/html,<p>hi</p>", V::drop},
      {"blob:vantri://app/1234", V::drop},
      {"about:blank", V::drop},
      {"vantri://other/index.html", V::drop},
      {"vantri://app.example/index.html", V::drop},
      {"smb://host/share", V::drop},
      {"", V::drop},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_verdict(c.uri), c.verdict) << c.uri;
}

TEST(ShellContentPolicy, OriginsEnterThePolicyOnlyInAPlainForm) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:43121", "http://127.0.0.1:43121"},
      {"http://127.0.0.1:43121/", "http://127.0.0.1:43121"},
      {"HTTPS://API.Vantri.IO/v1?x=1", "https://api.vantri.io"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://localhost", "https://localhost"},
      {"ftp://example.com", nullptr},
      {"api.vantri.io", nullptr},
      {"https://", nullptr},
      {"https://host:", nullptr},
      {"https://host:99999999", nullptr},
      {"https://user@host", nullptr},
      // Text that would end the source list or add a directive never gets in.
      {"https://a.example; script-src *", nullptr},
      {"https://a.example 'unsafe-inline'", nullptr},
      {"https://a.example,https://b.example", nullptr},
      {"https://*.example", nullptr},
      {"http://[::1", nullptr},
  };
  for (const Case& c : cases) {
    auto origin = policy_origin(c.url);
    // A null pointer marks a refused row and must be tested first, since building a std::string
    // from it is undefined.
    if (c.origin) {
      EXPECT_EQ(origin, std::optional<std::string>(c.origin)) << c.url;
    } else {
      EXPECT_EQ(origin, std::nullopt) << c.url;
    }
  }
}

// The directives of a policy by name, each with its source list.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < policy.size()) {
    auto end = policy.find(';', at);
    // The last directive needs no closing semicolon; it runs to the end of the text.
    if (end == std::string::npos) end = policy.size();
    std::string part = policy.substr(at, end - at);
    // Drops the blank after a semicolon, so " script-src 'self'" is filed under "script-src". For
    // a part made of blanks alone the search gives npos, and erase then empties the part.
    part.erase(0, part.find_first_not_of(' '));
    auto blank = part.find(' ');
    // emplace leaves an existing entry alone and reports false. Browsers likewise keep the first
    // of two equal directives and ignore the second, so a repeated name has to fail here instead
    // of passing unseen.
    EXPECT_TRUE(
        out.emplace(part.substr(0, blank), blank == std::string::npos ? "" : part.substr(blank + 1))
            .second)
        << "directive given twice: " << part;
    // After the last part this is one past the size, which ends the loop.
    at = end + 1;
  }
  return out;
}

TEST(ShellContentPolicy, LocksScriptsToTheAppAndOpensConnectionsToTheService) {
  // The setting ends in a slash, while the source lists below expect the origin without it.
  const auto d = directives(content_security_policy("http://127.0.0.1:43121/"));
  // at() throws when a directive is missing, so its absence fails the test too.
  EXPECT_EQ(d.at("default-src"), "'self'");
  EXPECT_EQ(d.at("script-src"), "'self'");
  EXPECT_EQ(d.at("style-src"), "'self'");
  EXPECT_EQ(d.at("object-src"), "'none'");
  EXPECT_EQ(d.at("base-uri"), "'none'");
  EXPECT_EQ(d.at("frame-src"), "'self'");
  // "https:" covers any host over TLS but not plain http, so a service on the loopback address
  // needs its own entry. The exact string also fixes the order of the sources.
  EXPECT_EQ(d.at("connect-src"), "'self' http://127.0.0.1:43121 https:");
  EXPECT_EQ(d.at("img-src"), "'self' data: blob: http://127.0.0.1:43121 https:");
  for (const auto& [name, sources] : d) {
    // Searching for the bare word catches 'unsafe-inline' and 'unsafe-eval' alike, in whichever
    // directive they turn up.
    EXPECT_EQ(sources.find("unsafe"), std::string::npos) << name;
    EXPECT_EQ(sources.find('*'), std::string::npos) << name;
  }

  // A service setting that is no plain origin adds nothing (and breaks nothing).
  const auto bad = directives(content_security_policy("https://x.example; script-src *"));
  // Pasted in as it stands, the setting would close its source list at the semicolon and add a
  // second script-src, which the duplicate check in directives() would also report.
  EXPECT_EQ(bad.at("script-src"), "'self'");
  // The origin is left out and the other sources stay, so connections to the page's own origin and
  // to https hosts still work.
  EXPECT_EQ(bad.at("connect-src"), "'self' https:");
}

}  // namespace
}  // namespace vantri::shell
