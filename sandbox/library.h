// The user's library as the sandbox keeps it: workspaces, projects, the folder tree of each
// project and the videos, with their JSON forms and the listing, paging and editing rules of
// the service's API. Library has no lock of its own: every call is made under Service::mu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api_common.h"

namespace vantri::sandbox {

class HttpServer;
struct Service;

struct UserProfile {
  std::string id, display_name, email, avatar_path;
};

struct Workspace {
  std::string id, name, display_name;
};

struct Project {
  std::string id, workspace_id, name;
  bool archived = false;
  bool has_cover = false;
  Clock::time_point created_at, updated_at;
};

struct Folder {
  std::string id, project_id;
  std::optional<std::string> parent_id;
  std::string name;
  Clock::time_point created_at;
};

struct Video {
  std::string id, project_id;
  std::optional<std::string> folder_id;
  std::string filename;
  std::string status;  // as the service spells it: "ready", "READY", "TRANSCODING", ...
  std::string error_message;
  std::string content_type = "video/mp4";
  std::uint64_t size = 0;
  double duration = 0;
  int comment_count = 0;
  int current_version = 1;
  Clock::time_point created_at, updated_at;
  std::optional<Clock::time_point> ready_at;  // a processing video settles then
  std::string settles_to = "ready";           // or "failed" with `settle_error`
  std::string settle_error;
  std::filesystem::path file;  // uploaded content; empty: generated from the id
  std::string upload_id;       // the upload session that made the video; empty for others
  std::string etag;            // an assembled upload's multipart ETag; empty: the content's MD5
  bool size_as_text = false;   // the service sends some sizes as decimal text
  bool has_preview = true;     // thumbnail and sprite sheet
  // Shapes staged by tests: every numeric field as decimal text, and a JSON merge patch over
  // the record as served (a null removes a key, so records without `filename`, `size` or
  // parts of their sprite data can be served).
  bool numbers_as_text = false;
  Json patch;
};

// Projects and folders keep the service's order in their vectors and are found by id through
// an index; add and remove them only through the calls below, which keep the index current.
class Library {
 public:
  UserProfile profile;
  std::vector<Workspace> workspaces;
  std::vector<Project> projects;
  std::vector<Folder> folders;
  std::map<std::string, Video> videos;

  const Workspace* workspace(const std::string& id) const;
  Project* project(const std::string& id);
  Folder* folder(const std::string& id);
  const Folder* folder(const std::string& id) const;
  Video* video(const std::string& id);

  // `first`: the new project leads the list, as a freshly created one does.
  Project& add_project(Project p, bool first = false);
  Folder& add_folder(Folder f);

  // Turns processing videos whose time has come "ready".
  void settle(Clock::time_point now);
  // Videos of a project, newest first (the service's order); with a folder, only its own.
  std::vector<const Video*> project_videos(const std::string& project_id,
                                           const std::optional<std::string>& folder_id) const;
  // The folder path below the project ("A/B"), "" at the project root.
  std::string folder_path(const std::optional<std::string>& folder_id) const;
  // Removes a folder, its descendants and all their videos; answers the removed video files.
  std::vector<std::filesystem::path> remove_folder(const std::string& id);
  std::vector<std::filesystem::path> remove_project(const std::string& id);

  // Videos per project id, counted in one pass (for project listings).
  std::unordered_map<std::string, std::size_t> video_counts() const;
  // A project's JSON form, appended as text to `out` (for long lists) or as a value.
  void append_project(std::string& out, const Project& p, const std::string& base_url,
                      std::size_t video_count) const;
  Json project_json(const Project& p, const std::string& base_url, std::size_t video_count) const;
  Json project_json(const Project& p, const std::string& base_url) const;
  // The project's folder tree as JSON text: root folders with nested `children`, `videoCount`
  // and `totalSize` of each folder's own videos.
  std::string folder_tree_text(const std::string& project_id) const;
  Json video_json(const Video& v, const std::string& base_url) const;
  std::string new_id(const char* prefix);

 private:
  void reindex();
  std::unordered_map<std::string, std::size_t> project_at_, folder_at_;
  std::uint64_t next_id_ = 1;
};

bool is_ready_status(const std::string& status);
bool is_processing_status(const std::string& status);

void register_library_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
