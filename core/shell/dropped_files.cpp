#include "core/shell/dropped_files.h"

#include <glib.h>

#include <memory>
#include <string>

#include "core/host/os/utf8.h"

namespace vantri::shell {

namespace {

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GStrvFree {
  void operator()(gchar** p) const { g_strfreev(p); }
};
using GTextList = std::unique_ptr<gchar*, GStrvFree>;

bool is_local_host(const gchar* host, std::string_view local_host) {
  if (!host || !*host) return true;
  return g_ascii_strcasecmp(host, "localhost") == 0 ||
         (!local_host.empty() && g_ascii_strcasecmp(host, std::string(local_host).c_str()) == 0);
}

// What one URI is: a local path, or the kind of thing the window does not take.
enum class Kind { local, link, remote, undecodable };

Kind classify(const gchar* uri, std::string_view local_host, std::string& path) {
  GText scheme(g_uri_parse_scheme(uri));
  if (!scheme) return Kind::undecodable;
  if (g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
      g_ascii_strcasecmp(scheme.get(), "https") == 0) {
    return Kind::link;
  }
  if (g_ascii_strcasecmp(scheme.get(), "file") != 0) return Kind::remote;
  gchar* host = nullptr;
  GText decoded(g_filename_from_uri(uri, &host, nullptr));
  GText host_owner(host);
  if (!decoded) return Kind::undecodable;
  if (!is_local_host(host, local_host)) return Kind::remote;
  path = decoded.get();
  // The page names a dropped folder by its last part, which a trailing slash would hide.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!os::utf8::is_valid(path)) return Kind::undecodable;
  return Kind::local;
}

}  // namespace

std::string_view refusal_name(DropRefusal refusal) {
  switch (refusal) {
    case DropRefusal::link:
      return "link";
    case DropRefusal::remote:
      return "remote";
    case DropRefusal::text:
      return "text";
    case DropRefusal::unsupported:
      return "unsupported";
  }
  return "unsupported";
}

DroppedFiles files_from_uri_list(std::string_view uri_list, std::string_view local_host) {
  DroppedFiles out;
  const std::string text(uri_list);
  GTextList uris(g_uri_list_extract_uris(text.c_str()));
  bool any_link = false;
  bool any_remote = false;
  for (gchar** uri = uris.get(); uri && *uri; ++uri) {
    std::string path;
    switch (classify(*uri, local_host, path)) {
      case Kind::local:
        out.paths.push_back(std::move(path));
        continue;
      case Kind::link:
        any_link = true;
        break;
      case Kind::remote:
        any_remote = true;
        break;
      case Kind::undecodable:
        break;
    }
    ++out.skipped;
  }
  if (out.paths.empty()) {
    // The most telling reason first: "that file is on another computer" says more than "links
    // are not taken" when a drop holds both.
    out.refusal = any_remote ? DropRefusal::remote
                  : any_link ? DropRefusal::link
                             : DropRefusal::unsupported;
  }
  return out;
}

}  // namespace vantri::shell
