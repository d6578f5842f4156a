// Short, valid text excerpts of what a server sent back, for error messages and the abort
// warning. Server bodies are arbitrary bytes; the messages that quote them must stay valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/host/async.h"
#include "core/host/http.h"

namespace vantri {

// The start of an error answer's body as text: decoded as UTF-8 (invalid sequences replaced),
// then cut to at most `max_bytes` on a character boundary. Only as much of the body as that needs
// is read. A body that cannot be read counts as empty.
Task<std::string> read_error_excerpt(http::Response& response, std::size_t max_bytes);

}  // namespace vantri
