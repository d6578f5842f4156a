// Library records, their JSON forms, and the API routes that list and edit them.
#include "library.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <system_error>

#include "http_server.h"
#include "images.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

// Serves the library part of the HTTP API: workspaces, projects, folders, videos, paging,
// downloads and deletions. `register_library_routes` wraps each route in `guarded`, which checks
// the token, takes `Service::mu`, settles due videos and then calls one plain handler function.
// Handlers look records up through `Library`, answer 4xx before changing anything, and build their
// replies from the `Library` JSON functions. Projects and folders sit in vectors with an
// id-to-position index, while videos sit in a map keyed by id. Pointers handed out by lookups
// therefore hold only while the lock is held and the container is not altered.
constexpr std::size_t kMaxLimit = 1000;

// The lambda takes `unsigned char` because `std::tolower` is undefined for negative values, which
// a plain `char` can hold for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Strips only the ends, so inner spaces stay. A blank string comes back empty, which lets the
// callers reject "   " with the same test as a missing name.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The unit is the whole part of log base 1024, capped at TB. For 1536 bytes the logarithm is about
// 1.06, so unit 1 and 1536/1024 give "1.5 KB"; 2048 gives "2.0", whose ".0" is cut to leave "2
// KB".
std::string format_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  // Zero is answered early because its logarithm is minus infinity and could not be turned into a
  // unit index.
  if (bytes == 0) return "0 B";
  int unit = std::min(
      4, static_cast<int>(std::floor(std::log(static_cast<double>(bytes)) / std::log(1024.0))));
  double value = static_cast<double>(bytes) / std::pow(1024.0, unit);
  std::string text = fmt::format("{:.1f}", value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " " + kUnits[unit];
}

// Drops everything below a millisecond. Cursors are written and compared through this one
// function, so both sides of a comparison are in the same unit.
std::int64_t ms_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A paging cursor names the last video of a page (its creation time and id) and carries a
// keyed tag over the project and both, so that the sandbox recognises its own cursors: one
// that was never handed out for this project is refused rather than read as "from the start".
struct CursorPosition {
  std::int64_t ms = 0;
  std::string id;
};

// The newlines keep neighbouring fields apart: time 12 with id "3" and time 1 with id "23" would
// otherwise sign the same text. Changing this layout makes every cursor already handed out fail
// the strict check.
std::string cursor_tag(const Service& s, const std::string& project_id, std::int64_t ms,
                       const std::string& id) {
  return s.signer.tag(fmt::format("cursor\n{}\n{}\n{}", project_id, ms, id));
}

// Gives "ms.id.tag", for example "5000.vid_00007." followed by the tag. `parse_cursor` relies on
// this order and on the two dots.
std::string cursor_of(const Service& s, const std::string& project_id, const Video& v) {
  std::int64_t ms = ms_of(v.created_at);
  return fmt::format("{}.{}.{}", ms, v.id, cursor_tag(s, project_id, ms, v.id));
}

// The position a cursor names, or the refusal text. A lenient sandbox reads what it can and
// starts from the beginning otherwise, as a forgiving service would.
Result<std::optional<CursorPosition>> parse_cursor(const Service& s, const std::string& project_id,
                                                   const std::string& cursor, bool strict) {
  // Splitting at the first and the last dot leaves the whole middle part as the id, so an id may
  // itself contain dots, but the tag may not.
  auto first = cursor.find('.');
  auto last = cursor.rfind('.');
  CursorPosition pos;
  // With no dot at all `first` is npos; with a single dot both searches find the same place.
  // Either way a part is missing.
  bool well_formed = first != std::string::npos && last != first;
  if (well_formed) {
    std::string ms_text = cursor.substr(0, first);
    auto [ptr, ec] = std::from_chars(ms_text.data(), ms_text.data() + ms_text.size(), pos.ms);
    pos.id = cursor.substr(first + 1, last - first - 1);
    // `from_chars` stops quietly at the first character it cannot use, so the end pointer is
    // compared as well: "12x" yields 12 but leaves the "x" unread and is refused.
    well_formed = ec == std::errc() && ptr == ms_text.data() + ms_text.size() && !ms_text.empty() &&
                  !pos.id.empty();
  }
  if (!well_formed) {
    // An empty optional is a success value meaning "no position", distinct from the error below;
    // `video_page` then starts at the newest video.
    if (!strict) return std::optional<CursorPosition>{};
    return std::unexpected("Invalid cursor: '" + cursor + "' is not a cursor of this API");
  }
  // The tag is recomputed from the project in the request, so a cursor issued for another project
  // fails here. A lenient sandbox skips this and uses any position that parses.
  if (strict && cursor.substr(last + 1) != cursor_tag(s, project_id, pos.ms, pos.id)) {
    return std::unexpected("Unknown cursor: '" + cursor + "' was not issued for this project");
  }
  return std::optional<CursorPosition>{std::move(pos)};
}

// Whether `v` comes after the cursor's video in the service's order (newest first).
bool after_cursor(const Video& v, const CursorPosition& cursor) {
  std::int64_t vms = ms_of(v.created_at);
  return vms < cursor.ms || (vms == cursor.ms && v.id < cursor.id);
}

// Missing, unreadable, zero and negative limits all come back as nullopt, and each caller decides
// what that means. A returned limit lies between 1 and `kMaxLimit`, so 5000 becomes 1000.
// `video_page` depends on it never being 0.
std::optional<std::size_t> parse_limit(const httplib::Request& req) {
  if (!req.has_param("limit")) return std::nullopt;
  // `stoll` throws both for text without a leading number and for values out of range; either
  // counts as no limit given.
  try {
    long long n = std::stoll(req.get_param_value("limit"));
    if (n <= 0) return std::nullopt;
    return std::min<std::size_t>(static_cast<std::size_t>(n), kMaxLimit);
  } catch (...) {
    return std::nullopt;
  }
}

Json sprite_data(double duration) {
  SpriteLayout layout = sprite_layout(duration);
  return {{"spriteCount", layout.count},
          {"intervalSeconds", layout.interval_seconds},
          {"thumbnailWidth", 160},
          {"thumbnailHeight", 90},
          {"gridColumns", SpriteLayout::kColumns}};
}

using Handler = void (*)(Service&, const httplib::Request&, httplib::Response&);

// Every library route needs the token and the lock; the processing videos settle first.
httplib::Server::Handler guarded(Service& service, Handler fn) {
  return [&service, fn](const httplib::Request& req, httplib::Response& res) {
    if (!require_auth(service, req, res)) return;
    std::lock_guard lock(service.mu);
    service.library.settle(Clock::now());
    fn(service, req, res);
  };
}

void list_workspaces(Service& s, const httplib::Request&, httplib::Response& res) {
  Json list = Json::array();
  for (const auto& w : s.library.workspaces) {
    Json j = {{"id", w.id}, {"name", w.name}, {"role", "owner"}};
    // The key is left out rather than sent empty, so clients see `displayName` only where one is
    // set.
    if (!w.display_name.empty()) j["displayName"] = w.display_name;
    list.push_back(j);
  }
  send_data(res, list);
}

void list_projects(Service& s, const httplib::Request& req, httplib::Response& res) {
  std::string ws = req.get_param_value("workspaceId");
  // Only a strict sandbox insists on a workspace. A lenient one lists the projects of all
  // workspaces when the parameter is missing, though an unknown id is a 404 in both modes.
  if (ws.empty() && s.strict.load()) {
    s.note_refusal(req, "workspaceId is required");
    return send_error(res, 400, "Invalid input", "workspaceId is required");
  }
  if (!ws.empty() && !s.library.workspace(ws)) return send_error(res, 404, "Workspace not found");
  // Written directly: a workspace may hold thousands of projects.
  std::string text = R"({"projects":[)";
  std::size_t listed = 0;
  // Counted once for the whole list; calling the `project_json` overload that counts for itself
  // would scan all videos again for each project.
  auto counts = s.library.video_counts();
  for (const auto& p : s.library.projects) {
    if (!ws.empty() && p.workspace_id != ws) continue;
    // `listed` counts the projects written, not those looked at, so skipped ones leave no stray
    // comma and the same number serves as `total`.
    if (listed++ > 0) text += ',';
    auto count = counts.find(p.id);
    s.library.append_project(text, p, s.base_url, count == counts.end() ? 0 : count->second);
  }
  // In a fmt string `}}` prints one brace: with three projects this appends `],"total":3}` and
  // closes the object opened above.
  text += fmt::format(R"(],"total":{}}})", listed);
  send_data_text(res, text);
}

void create_project(Service& s, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  std::string name = trim(json_string(*body, "name").value_or(""));
  std::string ws = json_string(*body, "workspaceId").value_or("");
  if (name.empty()) return send_error(res, 400, "Invalid input", "Project name is required");
  if (!s.library.workspace(ws)) return send_error(res, 404, "Workspace not found");
  Project p;
  p.id = s.library.new_id("prj");
  p.workspace_id = ws;
  p.name = name;
  p.created_at = p.updated_at = Clock::now();
  // The project goes to the front of the list, and the count is passed as 0 because a project just
  // created has no videos. The returned reference is used at once, before anything can move the
  // vector.
  send_data(res, s.library.project_json(s.library.add_project(std::move(p), true), s.base_url, 0),
            201);
}

void update_project(Service& s, const httplib::Request& req, httplib::Response& res) {
  Project* p = s.library.project(req.matches[1]);
  if (!p) return send_error(res, 404, "Project not found");
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  if (body->contains("name")) {
    std::string name = trim(json_string(*body, "name").value_or(""));
    // Tested before any field is written, so a refused request leaves the project as it was.
    if (name.empty()) return send_error(res, 400, "Invalid input", "Project name is required");
    p->name = name;
  }
  // A value that is not a boolean is ignored, not refused.
  if (auto a = body->find("archived"); a != body->end() && a->is_boolean())
    p->archived = a->get<bool>();
  p->updated_at = Clock::now();
  send_data(res, s.library.project_json(*p, s.base_url));
}

// The `error_code` overload keeps `remove` from throwing on a file system error. Failures are
// dropped: the library records go regardless of whether a file could be deleted.
void remove_files(const std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  for (const auto& f : files) std::filesystem::remove(f, ec);
}

void delete_project(Service& s, const httplib::Request& req, httplib::Response& res) {
  if (!s.library.project(req.matches[1])) return send_error(res, 404, "Project not found");
  remove_files(s.library.remove_project(req.matches[1]));
  send_data(res, {{"id", std::string(req.matches[1])}, {"deleted", true}});
}

void list_folders(Service& s, const httplib::Request& req, httplib::Response& res) {
  if (!s.library.project(req.matches[1])) return send_error(res, 404, "Project not found");
  send_data_text(res, s.library.folder_tree_text(req.matches[1]));
}

void create_folder(Service& s, const httplib::Request& req, httplib::Response& res) {
  const std::string project_id = req.matches[1];
  Project* p = s.library.project(project_id);
  if (!p) return send_error(res, 404, "Project not found");
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  std::string name = trim(json_string(*body, "name").value_or(""));
  if (name.empty()) return send_error(res, 400, "Invalid input", "Folder name is required");
  // Stays empty for a root folder. A `parentId` that is missing, null, not a string or "" ends up
  // here alike.
  std::optional<std::string> parent;
  if (auto it = body->find("parentId");
      it != body->end() && it->is_string() && !it->get<std::string>().empty()) {
    parent = it->get<std::string>();
    const Folder* f = s.library.folder(*parent);
    // A parent from another project is answered like an unknown one. Without this test a folder
    // could hang below a parent that the project's tree never lists.
    if (!f || f->project_id != project_id) return send_error(res, 404, "Parent folder not found");
  }
  Folder f;
  f.id = s.library.new_id("fld");
  f.project_id = project_id;
  f.parent_id = parent;
  f.name = name;
  f.created_at = Clock::now();
  p->updated_at = f.created_at;
  // Passed as a copy because `f` is still read for the answer. Adding a folder does not touch
  // `projects`, so `p` stays valid.
  s.library.add_folder(f);
  Json data = {{"id", f.id},
               {"name", f.name},
               {"projectId", project_id},
               {"parentId", parent ? Json(*parent) : Json(nullptr)},
               {"children", Json::array()},
               {"videoCount", 0},
               {"totalSize", 0}};
  send_data(res, data, 201);
}

void delete_folder(Service& s, const httplib::Request& req, httplib::Response& res) {
  if (!s.library.folder(req.matches[1])) return send_error(res, 404, "Folder not found");
  remove_files(s.library.remove_folder(req.matches[1]));
  send_data(res, {{"id", std::string(req.matches[1])}, {"deleted", true}});
}

Json video_list(Service& s, const std::vector<const Video*>& videos) {
  Json list = Json::array();
  for (const Video* v : videos) list.push_back(s.library.video_json(*v, s.base_url));
  return list;
}

void folder_videos(Service& s, const httplib::Request& req, httplib::Response& res) {
  const Folder* f = s.library.folder(req.matches[1]);
  if (!f) return send_error(res, 404, "Folder not found");
  send_data(res, video_list(s, s.library.project_videos(f->project_id, f->id)));
}

// Shared by /api/videos and /api/videos/infinite: one page in the service's order.
void video_page(Service& s, const httplib::Request& req, httplib::Response& res,
                std::optional<std::size_t> limit) {
  std::string project_id = req.get_param_value("projectId");
  if (project_id.empty()) return send_error(res, 400, "Invalid input", "projectId is required");
  if (!s.library.project(project_id)) return send_error(res, 404, "Project not found");
  std::optional<std::string> folder_id;
  if (std::string f = req.get_param_value("folderId"); !f.empty()) {
    const Folder* folder = s.library.folder(f);
    if (!folder || folder->project_id != project_id)
      return send_error(res, 404, "Folder not found");
    folder_id = f;
  }
  std::optional<CursorPosition> cursor;
  if (req.has_param("cursor")) {
    auto parsed = parse_cursor(s, project_id, req.get_param_value("cursor"), s.strict.load());
    if (!parsed) {
      s.note_refusal(req, parsed.error());
      return send_error(res, 400, "Invalid input", parsed.error());
    }
    // In a lenient sandbox this may still be empty after a cursor was sent, and the loop then
    // skips nothing.
    cursor = std::move(*parsed);
  }
  std::vector<const Video*> all = s.library.project_videos(project_id, folder_id);
  std::vector<const Video*> page;
  bool has_more = false;
  for (const Video* v : all) {
    if (cursor && !after_cursor(*v, *cursor)) continue;
    // The page is full and yet another matching video has turned up, which proves there is more.
    // With limit 2 and exactly two videos left the loop simply ends, `hasMore` is false and no
    // cursor leads to an empty page; with three left the cursor names the second.
    if (limit && page.size() == *limit) {
      has_more = true;
      break;
    }
    page.push_back(v);
  }
  // `page.back()` needs a non-empty page. `has_more` is set only once the page holds `*limit`
  // videos, and a limit is at least 1.
  Json next = has_more ? Json(cursor_of(s, project_id, *page.back())) : Json(nullptr);
  send_data(res, video_list(s, page), 200, {{"nextCursor", next}, {"hasMore", has_more}});
}

void list_videos(Service& s, const httplib::Request& req, httplib::Response& res) {
  video_page(s, req, res, parse_limit(req));
}

// Falls back to 50 videos per page where `list_videos` without a usable limit returns everything.
void infinite_videos(Service& s, const httplib::Request& req, httplib::Response& res) {
  video_page(s, req, res, parse_limit(req).value_or(50));
}

void video_stats(Service& s, const httplib::Request& req, httplib::Response& res) {
  std::string project_id = req.get_param_value("projectId");
  if (!s.library.project(project_id)) return send_error(res, 404, "Project not found");
  std::uint64_t total = 0;
  std::map<std::string, int> by_status;
  auto videos = s.library.project_videos(project_id, std::nullopt);
  for (const Video* v : videos) {
    total += v->size;
    // Lowercasing puts "READY" and "ready" into one bucket. Videos without a status are counted
    // under the empty key, so the buckets add up to `count`.
    ++by_status[lower(v->status)];
  }
  // Large totals travel as decimal text, as the service writes 64-bit sums.
  send_data(
      res,
      {{"count", videos.size()}, {"totalSize", std::to_string(total)}, {"byStatus", by_status}});
}

void update_video(Service& s, const httplib::Request& req, httplib::Response& res) {
  Video* v = s.library.video(req.matches[1]);
  if (!v) return send_error(res, 404, "Video not found");
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  if (s.strict.load()) {
    // All keys are looked at before the video is touched, so one unexpected key refuses the whole
    // request and nothing is renamed.
    for (const auto& [key, value] : body->items()) {
      if (key != "filename") {
        std::string why = "A video is renamed with 'filename' alone; unexpected key '" + key + "'";
        s.note_refusal(req, why);
        return send_error(res, 400, "Invalid input", why);
      }
    }
  }
  auto name = json_string(*body, "filename");
  // `name` is a fallback for lenient mode only and is not consulted when `filename` was read.
  if (!name && !s.strict.load()) name = json_string(*body, "name");
  std::string trimmed = trim(name.value_or(""));
  if (trimmed.empty()) return send_error(res, 400, "Invalid input", "Filename is required");
  v->filename = trimmed;
  v->updated_at = Clock::now();
  send_data(res, s.library.video_json(*v, s.base_url));
}

void delete_video(Service& s, const httplib::Request& req, httplib::Response& res) {
  auto it = s.library.videos.find(req.matches[1]);
  if (it == s.library.videos.end()) return send_error(res, 404, "Video not found");
  // The path is read before the erase, which destroys the record. It is empty for a video with no
  // uploaded file, and removing an empty path does nothing.
  remove_files({it->second.file});
  s.library.videos.erase(it);
  send_data(res, {{"id", std::string(req.matches[1])}, {"deleted", true}});
}

void video_downloads(Service& s, const httplib::Request& req, httplib::Response& res) {
  const Video* v = s.library.video(req.matches[1]);
  if (!v) return send_error(res, 404, "Video not found");
  if (is_processing_status(v->status)) {
    // The service reports this as a failed answer beside a 2xx status.
    return send_json(res, {{"success", false},
                           {"error", "Video is still processing"},
                           {"message", "Downloads are available once processing has finished"}});
  }
  // Takes what follows the last dot: "Clip.Final.MOV" gives "mov", and a name without a dot gives
  // "bin".
  std::string ext =
      v->filename.contains('.') ? lower(v->filename.substr(v->filename.rfind('.') + 1)) : "bin";
  Json downloads = Json::array();
  // Some videos list a rendition that is not generated yet; it has no link.
  if (v->id.back() % 3 == 0) {
    // The choice rests on the character code of the id's last character, which keeps it the same
    // on every request. '0' is 48, so ids ending in 0, 3, 6 or 9 get this entry.
    downloads.push_back({{"type", "proxy"},
                         {"format", "mp4"},
                         {"quality", "720p"},
                         {"sizeFormatted", "—"},
                         {"status", "unavailable"}});
  }
  downloads.push_back({{"type", "source"},
                       {"format", ext},
                       {"sizeFormatted", format_bytes(v->size)},
                       {"sizeBytes", v->size},
                       {"downloadUrl", download_url(s, *v)}});
  send_data(res, {{"videoId", v->id}, {"filename", v->filename}, {"downloads", downloads}});
}

void download_manifest(Service& s, const httplib::Request& req, httplib::Response& res) {
  const Project* p = s.library.project(req.matches[1]);
  if (!p) return send_error(res, 404, "Project not found");
  Json items = Json::array();
  for (const Video* v : s.library.project_videos(p->id, std::nullopt)) {
    // Leaves out videos that are processing, failed or without a status, so the manifest can hold
    // fewer items than the project has videos.
    if (!is_ready_status(v->status)) continue;
    std::string path = s.library.folder_path(v->folder_id);
    // `size` follows the record's own form and may be text, while `sizeBytes` is a number in each
    // item. A video at the project root has just its filename as `relativePath`; one in folder B
    // below A has "A/B/" in front.
    Json item = {{"videoId", v->id},
                 {"filename", v->filename},
                 {"folderId", v->folder_id ? Json(*v->folder_id) : Json(nullptr)},
                 {"size", v->size_as_text ? Json(std::to_string(v->size)) : Json(v->size)},
                 {"sizeBytes", v->size},
                 {"relativePath", path.empty() ? v->filename : path + "/" + v->filename},
                 {"downloadUrl", download_url(s, *v)}};
    items.push_back(item);
  }
  send_data(res, {{"rootName", p->name}, {"projectId", p->id}, {"items", items}});
}

}  // namespace

// Whole words are compared here, regardless of case, whereas `is_processing_status` looks for
// parts of words. "failed" and the empty status match neither, so one being false does not make
// the other true.
bool is_ready_status(const std::string& status) {
  std::string s = lower(status);
  return s == "ready" || s == "completed" || s == "done";
}

bool is_processing_status(const std::string& status) {
  std::string s = lower(status);
  return s.contains("process") || s.contains("transcod") || s.contains("upload") || s == "pending";
}

const Workspace* Library::workspace(const std::string& id) const {
  for (const auto& w : workspaces)
    if (w.id == id) return &w;
  return nullptr;
}

// The pointer leads into the `projects` vector, so adding or removing a project can invalidate it.
// The same holds for `folder`; a pointer from `video` lasts until that video is erased, since map
// nodes do not move.
Project* Library::project(const std::string& id) {
  auto it = project_at_.find(id);
  return it == project_at_.end() ? nullptr : &projects[it->second];
}

Folder* Library::folder(const std::string& id) {
  auto it = folder_at_.find(id);
  return it == folder_at_.end() ? nullptr : &folders[it->second];
}

const Folder* Library::folder(const std::string& id) const {
  auto it = folder_at_.find(id);
  return it == folder_at_.end() ? nullptr : &folders[it->second];
}

Video* Library::video(const std::string& id) {
  auto it = videos.find(id);
  return it == videos.end() ? nullptr : &it->second;
}

// Inserting at the front shifts every position, so the index is rebuilt; appending needs just one
// new entry. The returned reference is good until `projects` next changes.
Project& Library::add_project(Project p, bool first) {
  if (first) {
    projects.insert(projects.begin(), std::move(p));
    reindex();
    return projects.front();
  }
  projects.push_back(std::move(p));
  project_at_[projects.back().id] = projects.size() - 1;
  return projects.back();
}

Folder& Library::add_folder(Folder f) {
  folders.push_back(std::move(f));
  folder_at_[folders.back().id] = folders.size() - 1;
  return folders.back();
}

// Positions are stored, not pointers, so the index survives a reallocation but not a shift. Any
// insert or erase before the end of either vector has to be followed by this call.
void Library::reindex() {
  project_at_.clear();
  folder_at_.clear();
  for (std::size_t i = 0; i < projects.size(); ++i) project_at_[projects[i].id] = i;
  for (std::size_t i = 0; i < folders.size(); ++i) folder_at_[folders[i].id] = i;
}

// Runs before each handler in place of a timer, so a video changes state on the first request
// after it is due.
void Library::settle(Clock::time_point now) {
  for (auto& [id, v] : videos) {
    if (v.ready_at && *v.ready_at <= now) {
      v.status = v.settles_to;
      v.error_message = v.settle_error;
      // Takes the due time, not `now`, so the timestamp does not depend on when a client happened
      // to ask.
      v.updated_at = *v.ready_at;
      // Clearing the time makes the change happen once; otherwise each later request would
      // overwrite the status and `updated_at` again.
      v.ready_at.reset();
    }
  }
}

std::vector<const Video*> Library::project_videos(
    const std::string& project_id, const std::optional<std::string>& folder_id) const {
  std::vector<const Video*> out;
  for (const auto& [id, v] : videos) {
    if (v.project_id != project_id) continue;
    // Compares two optionals, so a video at the project root never matches a given folder. Without
    // a `folder_id` the project's videos come from all its folders and the root.
    if (folder_id && v.folder_id != folder_id) continue;
    out.push_back(&v);
  }
  std::sort(out.begin(), out.end(), [](const Video* a, const Video* b) {
    if (a->created_at != b->created_at) return a->created_at > b->created_at;
    // Equal times are broken by id, which is unique in the map, so the order is the same on each
    // call and pages do not shuffle.
    return a->id > b->id;
  });
  return out;
}

// Walks from the folder up to the root and then joins the names backwards: for B inside A it
// collects "B", "A" and returns "A/B". If a parent id is unknown the walk stops, and the path
// starts at the topmost folder found.
std::string Library::folder_path(const std::optional<std::string>& folder_id) const {
  std::vector<const std::string*> names;
  std::optional<std::string> cur = folder_id;
  // The depth bound guards against a cycle that the API never creates.
  for (int depth = 0; cur && depth < 64; ++depth) {
    const Folder* f = folder(*cur);
    if (!f) break;
    names.push_back(&f->name);
    cur = f->parent_id;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += "/";
    path += **it;
  }
  return path;
}

std::vector<std::filesystem::path> Library::remove_folder(const std::string& id) {
  // The map points at id strings inside `folders`, so it may be used only until folders are erased
  // further down.
  std::unordered_map<std::string, std::vector<const std::string*>> children;
  for (const auto& f : folders) {
    if (f.parent_id) children[*f.parent_id].push_back(&f.id);
  }
  std::set<std::string> doomed = {id};
  std::vector<std::string> todo = {id};
  while (!todo.empty()) {
    std::string next = std::move(todo.back());
    todo.pop_back();
    if (auto it = children.find(next); it != children.end()) {
      for (const std::string* child : it->second) {
        // `insert` reports whether the id is new. Only new ids are queued, so each folder is
        // visited once and the loop ends even if the parent links form a cycle.
        if (doomed.insert(*child).second) todo.push_back(*child);
      }
    }
  }
  std::vector<std::filesystem::path> files;
  std::erase_if(videos, [&](const auto& kv) {
    bool gone = kv.second.folder_id && doomed.contains(*kv.second.folder_id);
    // The path is saved before the record goes. The caller deletes the files, which keeps disk
    // access out of `Library`.
    if (gone && !kv.second.file.empty()) files.push_back(kv.second.file);
    return gone;
  });
  std::erase_if(folders, [&](const Folder& f) { return doomed.contains(f.id); });
  // Erasing closed the gaps in the vector, so the stored positions no longer fit.
  reindex();
  return files;
}

// `id` is still compared while `projects` is being compacted, so pass a string of its own and not
// the `id` member of a stored project, which may be moved meanwhile.
std::vector<std::filesystem::path> Library::remove_project(const std::string& id) {
  std::vector<std::filesystem::path> files;
  std::erase_if(videos, [&](const auto& kv) {
    bool gone = kv.second.project_id == id;
    if (gone && !kv.second.file.empty()) files.push_back(kv.second.file);
    return gone;
  });
  std::erase_if(folders, [&](const Folder& f) { return f.project_id == id; });
  std::erase_if(projects, [&](const Project& p) { return p.id == id; });
  reindex();
  return files;
}

// A project without videos has no entry, so callers must read a missing key as 0.
std::unordered_map<std::string, std::size_t> Library::video_counts() const {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& [id, v] : videos) ++counts[v.project_id];
  return counts;
}

// Strings that may need escaping go through `append_json_string`. The output has to stay valid
// JSON, because `project_json` parses it again.
void Library::append_project(std::string& out, const Project& p, const std::string& base_url,
                             std::size_t video_count) const {
  out += R"({"id":)";
  append_json_string(out, p.id);
  out += R"(,"name":)";
  append_json_string(out, p.name);
  out += R"(,"workspaceId":)";
  append_json_string(out, p.workspace_id);
  out += fmt::format(R"(,"archived":{},"createdAt":"{}","updatedAt":"{}","_count":{{"videos":{}}})",
                     p.archived, iso_time(p.created_at), iso_time(p.updated_at), video_count);
  if (p.has_cover) {
    out += R"(,"photoUrl":)";
    append_json_string(out, base_url + "/media/covers/" + p.id + ".svg");
  }
  out += '}';
}

// Built by parsing the text form, so a single project and a listed one cannot drift apart.
Json Library::project_json(const Project& p, const std::string& base_url,
                           std::size_t video_count) const {
  std::string text;
  append_project(text, p, base_url, video_count);
  return Json::parse(text);
}

// Scans all videos for one count, which suits a single project; a listing should use
// `video_counts`.
Json Library::project_json(const Project& p, const std::string& base_url) const {
  std::size_t count = 0;
  for (const auto& [id, v] : videos)
    if (v.project_id == p.id) ++count;
  return project_json(p, base_url, count);
}

std::string Library::folder_tree_text(const std::string& project_id) const {
  // One pass over the folders and one over the videos, and the text written directly: a tree
  // of tens of thousands of folders is answered in milliseconds.
  std::unordered_map<std::string, std::vector<const Folder*>> children;
  std::vector<const Folder*> roots;
  for (const auto& f : folders) {
    if (f.project_id != project_id) continue;
    // Grouped by parent id without checking that the parent exists. Only folders reachable from a
    // root are written out.
    if (f.parent_id)
      children[*f.parent_id].push_back(&f);
    else
      roots.push_back(&f);
  }
  struct Totals {
    std::size_t count = 0;
    std::uint64_t size = 0;
  };
  std::unordered_map<std::string, Totals> totals;
  for (const auto& [id, v] : videos) {
    // Each video counts for its own folder alone, so a parent's totals do not include its
    // subfolders, and videos at the project root appear in no total.
    if (v.project_id != project_id || !v.folder_id) continue;
    Totals& t = totals[*v.folder_id];
    ++t.count;
    t.size += v.size;
  }
  std::string out;
  // A lambda cannot name itself, so it receives itself as `self` for the recursion. All levels
  // append to the one `out`, which avoids copying the text of each subtree into its parent.
  auto list = [&](auto&& self, const std::vector<const Folder*>& nodes, int depth) -> void {
    out += '[';
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Folder& f = *nodes[i];
      Totals t;
      if (auto it = totals.find(f.id); it != totals.end()) t = it->second;
      if (i > 0) out += ',';
      out += R"({"id":)";
      append_json_string(out, f.id);
      out += R"(,"name":)";
      append_json_string(out, f.name);
      out += R"(,"projectId":)";
      append_json_string(out, f.project_id);
      out += R"(,"parentId":)";
      if (f.parent_id) {
        append_json_string(out, *f.parent_id);
      } else {
        out += "null";
      }
      out += fmt::format(R"(,"videoCount":{},"totalSize":{},"createdAt":"{}")", t.count, t.size,
                         iso_time(f.created_at));
      auto kids = children.find(f.id);
      // The depth bound guards against a cycle that the API never creates. Leaves come both
      // ways from the service: without `children` or with an empty array.
      if (kids != children.end() && depth < 64) {
        out += R"(,"children":)";
        self(self, kids->second, depth + 1);
      } else if (f.id.back() % 2 == 0) {
        // Decided by the last character's code, so the form is stable per folder: '2' is 50, so
        // "fld_00002" gets an empty array, while "fld_00003" has no `children` key.
        out += R"(,"children":[])";
      }
      out += '}';
    }
    out += ']';
  };
  list(list, roots, 0);
  return out;
}

namespace {

// Every numeric field of a record as decimal text, as some of the service's records come.
void numbers_to_text(Json& j) {
  for (auto& [key, value] : j.items()) {
    if (value.is_number()) {
      value = value.dump();
    } else if (value.is_object()) {
      numbers_to_text(value);
    }
  }
}

}  // namespace

Json Library::video_json(const Video& v, const std::string& base_url) const {
  std::string path = folder_path(v.folder_id);
  // `duration` is rounded to one decimal by way of tenths: 12.34 becomes 123.4, then 123, then
  // 12.3.
  Json j = {{"id", v.id},
            {"projectId", v.project_id},
            {"folderId", v.folder_id ? Json(*v.folder_id) : Json(nullptr)},
            {"size", v.size_as_text ? Json(std::to_string(v.size)) : Json(v.size)},
            {"mimeType", v.content_type},
            {"duration", std::round(v.duration * 10) / 10},
            {"createdAt", iso_time(v.created_at)},
            {"updatedAt", iso_time(v.updated_at)},
            {"commentCount", v.comment_count},
            {"currentVersion", v.current_version},
            {"relativePath", path.empty() ? v.filename : path + "/" + v.filename}};
  // A record without status is possible; the key is then left out.
  if (!v.status.empty()) j["status"] = v.status;
  // A few records carry only `name`, as older ones of the service do.
  if (v.id.back() == '7') {
    j["name"] = v.filename;
  } else {
    j["filename"] = v.filename;
    j["name"] = v.filename;
  }
  if (!v.error_message.empty()) j["errorMessage"] = v.error_message;
  // A video made by a chunked upload names its session, so a client whose completion answer was
  // lost can tell its own video from an earlier one of the same name and size.
  if (!v.upload_id.empty()) j["uploadId"] = v.upload_id;
  // The links wait until processing is over. A failed video, or one without a status, still gets
  // them if `has_preview` is set.
  if (v.has_preview && !is_processing_status(v.status)) {
    j["thumbnail"] = base_url + "/media/thumbnails/" + v.id + ".png";
    j["thumbnailSprite"] = base_url + "/media/sprites/" + v.id + ".png";
    j["thumbnailSpriteData"] = sprite_data(v.duration);
  }
  // The order matters: the conversion runs first, so numbers brought in by the patch are served as
  // written. The patch has the last word over all fields above, and a default, null `patch` is
  // skipped.
  if (v.numbers_as_text) numbers_to_text(j);
  if (v.patch.is_object()) j.merge_patch(v.patch);
  return j;
}

// One counter serves all prefixes: after "prj_00001" the next folder is "fld_00002". Five digits
// are a minimum width, so number 100000 is written in full with six.
std::string Library::new_id(const char* prefix) {
  return fmt::format("{}_{:05}", prefix, next_id_++);
}

// `[^/]+` captures a single path segment, which handlers read as `req.matches[1]`. There is no GET
// for one video; its pattern would also match "/api/videos/infinite" and "/api/videos/stats", so
// adding one needs care about which route wins.
void register_library_routes(HttpServer& server, Service& service) {
  server.Get("/api/workspaces", guarded(service, list_workspaces));
  server.Get("/api/projects", guarded(service, list_projects));
  server.Post("/api/projects", guarded(service, create_project));
  server.Patch(R"(/api/projects/([^/]+))", guarded(service, update_project));
  server.Delete(R"(/api/projects/([^/]+))", guarded(service, delete_project));
  server.Get(R"(/api/projects/([^/]+)/folders)", guarded(service, list_folders));
  server.Post(R"(/api/projects/([^/]+)/folders)", guarded(service, create_folder));
  server.Get(R"(/api/projects/([^/]+)/download-manifest)", guarded(service, download_manifest));
  server.Delete(R"(/api/folders/([^/]+))", guarded(service, delete_folder));
  server.Get(R"(/api/folders/([^/]+)/videos)", guarded(service, folder_videos));
  server.Get("/api/videos", guarded(service, list_videos));
  server.Get("/api/videos/infinite", guarded(service, infinite_videos));
  server.Get("/api/videos/stats", guarded(service, video_stats));
  server.Get(R"(/api/videos/([^/]+)/downloads)", guarded(service, video_downloads));
  server.Patch(R"(/api/videos/([^/]+))", guarded(service, update_video));
  server.Delete(R"(/api/videos/([^/]+))", guarded(service, delete_video));
}

}  // namespace vantri::sandbox
