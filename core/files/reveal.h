// Showing an item in the desktop's file manager: the platform adapter behind `open_path`.
//
// On Linux the file manager is asked over the session bus (org.freedesktop.FileManager1
// ShowItems) to show the item selected; when that call fails, the containing folder is opened
// with the desktop's default handler. The helpers are started directly with argument vectors,
// never through a shell, and paths travel only as file:// URIs, so no path can be taken for an
// option. The call returns once the helpers are on their way; it never waits for them, and they
// never become zombies of this process.
#pragma once

#include <string>
#include <string_view>

#include "core/host/result.h"

namespace vantri::files {

// Starts revealing `path`. The programs are looked up in `search_path` (a PATH-style list;
// relative entries are ignored). Fails with the system's error text only when nothing could be
// started.
Result<void> reveal_in_file_manager(const std::string& path, std::string_view search_path);

// The program search path of this process ($PATH, or the usual system directories).
std::string program_search_path();

// `path` (absolute) as a file:// URI; every byte outside the unreserved set and '/' is
// percent-encoded.
std::string file_uri(std::string_view absolute_path);

}  // namespace vantri::files
