// The libraries a sandbox starts with: "demo" (a library worth looking at: two workspaces,
// projects with nested folders, one project of about 250 videos in varied states) or the
// empty default (a profile, one workspace and one empty project). Seeds are deterministic:
// the same ids, names, sizes and therefore the same generated file contents on every start.
// The large-library extras are added after the seed, so they never change the seed's own ids.
#pragma once

#include <cstdint>
#include <string>

#include "library.h"

namespace vantri::sandbox {

struct SeedOptions {
  std::uint64_t large_size = 1ull << 30;  // size of the demo library's largest videos
  // A large library on top of the seed, all in its first workspace: `extra_videos` ready videos
  // at the root of the project "Large Library" plus a tenth as many in its folder "Bulk";
  // `extra_projects` more projects; `extra_folders` folders in the project "Folder Forest", a
  // quarter at its root and the rest spread evenly over the levels two to four below it.
  std::size_t extra_videos = 0;
  std::size_t extra_projects = 0;
  std::size_t extra_folders = 0;
};

Result<void> apply_seed(const std::string& name, Library& library, const SeedOptions& options,
                        Clock::time_point now);

}  // namespace vantri::sandbox
