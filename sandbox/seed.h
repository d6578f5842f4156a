// The libraries a sandbox starts with: "demo" (a library worth looking at: two workspaces,
// projects with nested folders, one project of about 250 videos in varied states) or the
// empty default (a profile, one workspace and one empty project). Seeds are deterministic:
// the same ids, names, sizes and therefore the same generated file contents on every start.
#pragma once

#include <cstdint>
#include <string>

#include "library.h"

namespace vantri::sandbox {

// Fills `library`; `large_size` is the size of the demo library's largest videos.
Result<void> apply_seed(const std::string& name, Library& library, std::uint64_t large_size,
                        Clock::time_point now);

}  // namespace vantri::sandbox
