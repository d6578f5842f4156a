// Which URLs leave the application. The opener hands only web, mail and telephone links to the
// system's default handlers; file paths, custom schemes and anything malformed are refused, so a
// link in a page can never start a local program. The bridge and events belong to the
// application's own origin only.
#pragma once

#include <string_view>

#include "core/host/result.h"

namespace vantri::shell {

// Nothing when `url` may be opened with the system's default handler (http and https with a
// host, mailto, tel); otherwise the reason.
Result<void> check_openable_url(std::string_view url);

// True when `uri` is a document of the application's own origin (vantri://app/...).
bool is_app_uri(std::string_view uri);

// What the main web view does with a top-level navigation: it loads only the application's own
// documents. A web address goes to the system's browser instead, under the same rules as the
// page's link handler; anything else (file, data, javascript, custom schemes, malformed) is
// dropped.
enum class NavigationVerdict { load, open_externally, drop };
NavigationVerdict navigation_verdict(std::string_view uri);

}  // namespace vantri::shell
