// What a drop on the window hands the page: the files and folders of this computer named by a
// dropped `text/uri-list`, decoded with GLib, and why a drop that names none is refused. The page
// never sees the URIs themselves, only local absolute paths it can hand back to the core.
//
//   DroppedFiles d = files_from_uri_list("file:///home/me/a%20b.mov\r\n", g_get_host_name());
//   // d.paths == {"/home/me/a b.mov"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantri::shell {

// Why a drop brings nothing to upload.
enum class DropRefusal {
  // Only web addresses (a link dragged from a browser).
  link,
  // Only files of another computer or of a network location that is not mounted here.
  remote,
  // Text without any address.
  text,
  // Anything else: data the window does not take, or addresses that do not decode to a path.
  unsupported,
};

// The page's name of a refusal ("link", "remote", "text", "unsupported").
std::string_view refusal_name(DropRefusal refusal);

struct DroppedFiles {
  // Absolute local paths in the order dropped, without a trailing slash, each valid UTF-8.
  std::vector<std::string> paths;
  // URIs left out (remote, not files, not decodable).
  std::size_t skipped = 0;
  // Set exactly when `paths` is empty.
  std::optional<DropRefusal> refusal;
};

// The local files of a uri-list (RFC 2483: one URI per line, lines starting with '#' ignored).
// A `file:` URI is local without a host, with "localhost", or with `local_host` (the machine's
// own name); one naming another host is remote, as is any other scheme except http(s), which is
// a link. A URI that GLib cannot decode to a path (an escaped '/' or NUL), or whose path is not
// UTF-8, is skipped as unsupported.
DroppedFiles files_from_uri_list(std::string_view uri_list, std::string_view local_host);

}  // namespace vantri::shell
