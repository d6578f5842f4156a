// Seeds of the sandbox library.
#include "seed.h"

#include <fmt/format.h>
#include <cmath>
#include <vector>

namespace vantri::sandbox {
namespace {

// Fills a library with made-up workspaces, projects, folders and videos. apply_seed picks a base
// seed by name and then lays the optional large library over it. Demo and large library each use a
// Builder with its own fixed-seed generator, and all dates count back from one given moment.
// Values depend on the order of draws, so adding, removing or moving a draw changes what follows
// it. Parents are created before children, because each step hands its id to the next.
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;

// A small deterministic generator (splitmix64) so that the seed does not depend on the
// standard library's distributions.
class Pick {
 public:
  explicit Pick(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned wraparound is part of the algorithm. Only this addition changes the state; the
    // lines below just mix a copy.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, so the result can be 0 but never
  // reaches 1.
  double unit() { return static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53); }
  // For n == 0 it returns 0 without advancing the generator.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  // The list must not be empty: below(0) is 0, and items[0] would then be out of range. The result
  // refers into the list.
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

const std::vector<std::string> kSubjects = {
    "interview", "broll",     "drone",        "closeup",   "wide",
    "sunset",    "harbor",    "street",       "product",   "hero",
    "teaser",    "cutaway",   "establishing", "timelapse", "behind-the-scenes",
    "montage",   "voiceover", "studio",       "rooftop",   "market"};
// Repeats act as weights: of the eleven entries three are mp4 and two are mov, so mp4 comes up
// about 27 % of the time.
const std::vector<std::string> kExtensions = {"mp4", "mp4",  "mp4", "mov", "mov", "mxf",
                                              "m4v", "webm", "wav", "png", "pdf"};

// An extension added to kExtensions needs a line here, or its videos get the generic binary type.
std::string content_type_of(const std::string& ext) {
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "mxf") return "application/mxf";
  if (ext == "webm") return "video/webm";
  if (ext == "wav") return "audio/wav";
  if (ext == "png") return "image/png";
  if (ext == "pdf") return "application/pdf";
  return "application/octet-stream";
}

// Filled by position as {lib, pick, now, large_size}, so the order of these fields matters. It
// holds the library by reference and must not outlive it.
struct Builder {
  Library& lib;
  Pick pick{20260101};
  Clock::time_point now;
  std::uint64_t large_size;
  // Counts videos across all projects of this builder, not per project. It feeds the file name,
  // the size_as_text choice and the creation date.
  int serial = 0;

  std::string workspace(const std::string& name, const std::string& display) {
    Workspace w{lib.new_id("ws"), name, display};
    lib.workspaces.push_back(w);
    return w.id;
  }

  std::string project(const std::string& ws, const std::string& name, bool archived, int days_ago,
                      bool cover) {
    Project p;
    p.id = lib.new_id("prj");
    p.workspace_id = ws;
    p.name = name;
    p.archived = archived;
    p.has_cover = cover;
    p.created_at = now - std::chrono::hours(24 * (days_ago + 30));
    // With days_ago 3 the project was created 33 days ago and updated 3 days and up to 599 minutes
    // ago.
    p.updated_at = now - std::chrono::hours(24 * days_ago) - std::chrono::minutes(pick.below(600));
    return lib.add_project(std::move(p)).id;
  }

  std::string folder(const std::string& project_id, const std::string& name,
                     std::optional<std::string> parent = std::nullopt) {
    Folder f;
    f.id = lib.new_id("fld");
    f.project_id = project_id;
    f.parent_id = std::move(parent);
    f.name = name;
    f.created_at = now - std::chrono::hours(24 * 40);
    return lib.add_folder(std::move(f)).id;
  }

  // Sizes spread log-uniformly from a few KiB to 64 MiB; `large` ones take the large size.
  // Without `status` the status is drawn from the seed's mix.
  void video(const std::string& project_id, std::optional<std::string> folder_id,
             bool large = false, const char* status = nullptr) {
    ++serial;
    Video v;
    v.id = lib.new_id("vid");
    v.project_id = project_id;
    v.folder_id = std::move(folder_id);
    // A large video skips this draw and the one for the size, so switching the flag shifts the
    // values of later videos.
    std::string ext = large ? "mov" : pick.one_of(kExtensions);
    // The serial is padded to at least three digits: harbor_007.mp4, but harbor_1000.mp4.
    v.filename = fmt::format("{}_{:03}.{}", pick.one_of(kSubjects), serial, ext);
    v.content_type = content_type_of(ext);
    double log_min = std::log(4.0 * KiB), log_max = std::log(64.0 * MiB);
    // Drawing evenly between the logarithms gives small and big sizes equal weight: a draw of 0.5
    // yields 512 KiB, the geometric middle of 4 KiB and 64 MiB.
    v.size =
        large ? large_size
              : static_cast<std::uint64_t>(std::exp(log_min + pick.unit() * (log_max - log_min)));
    v.size_as_text = serial % 5 == 0;
    // Multiplying two draws favours short durations: the range is 4 to just under 1804, yet the
    // mean is about 454.
    v.duration = ext == "png" || ext == "pdf" ? 0 : 4 + pick.unit() * pick.unit() * 1800;
    if (large) v.duration = 1500;
    // About one video in three draws a count from 0 to 13; the others have none.
    v.comment_count = pick.below(3) == 0 ? static_cast<int>(pick.below(14)) : 0;
    // About one video in five is at version 2, 3 or 4.
    v.current_version = pick.below(5) == 0 ? 2 + static_cast<int>(pick.below(3)) : 1;
    // Newest first, about one video every seven hours back from now.
    v.created_at = now - std::chrono::minutes(serial * 420 + static_cast<int>(pick.below(300)));
    v.updated_at = v.created_at + std::chrono::minutes(pick.below(2000));
    // The newest videos need this cap: one created 7 hours ago may draw an update 33 hours later,
    // which would lie in the future.
    if (v.updated_at > now) v.updated_at = now;
    // Drawn even when the status is given, so fixing a status does not by itself shift later
    // draws. The mix in percent is 72 ready, 8 READY, 5 processing, 3 PROCESSING, 5 TRANSCODING
    // and 7 failed, so clients meet both spellings.
    std::uint64_t roll = pick.below(100);
    if (status) {
      // A status passed in is stored as it is; passing "failed" would leave error_message unset.
      v.status = status;
    } else if (large || roll < 72) {
      v.status = "ready";
    } else if (roll < 80) {
      v.status = "READY";
    } else if (roll < 85) {
      v.status = "processing";
    } else if (roll < 88) {
      v.status = "PROCESSING";
    } else if (roll < 93) {
      v.status = "TRANSCODING";
    } else {
      v.status = "failed";
      static const std::vector<std::string> kErrors = {
          "Unsupported codec: ProRes RAW", "Transcoding failed: corrupt moov atom",
          "Audio stream could not be decoded", "File is truncated (expected 2.1 GB)"};
      // Failed videos use one draw more than the others.
      v.error_message = pick.one_of(kErrors);
    }
    v.has_preview = ext != "wav" && ext != "pdf";
    lib.videos.emplace(v.id, std::move(v));
  }
};

void seed_demo(Library& lib, std::uint64_t large_size, Clock::time_point now) {
  Builder b{lib, Pick(20260101), now, large_size};
  lib.profile = {"usr_demo", "Alex Rivera", "alex.rivera@example.com", "/media/avatar.svg"};

  std::string studio = b.workspace("northwind-studio", "Northwind Studio");
  std::string personal = b.workspace("Alex's Space", "");

  // The big project: about 250 videos, most at its root, the rest in a tree three levels deep.
  std::string campaign = b.project(studio, "Brand Campaign 2026", false, 0, true);
  std::string footage = b.folder(campaign, "Footage");
  std::string day1 = b.folder(campaign, "Day 1", footage);
  std::string acam = b.folder(campaign, "A-Cam", day1);
  std::string bcam = b.folder(campaign, "B-Cam", day1);
  std::string day2 = b.folder(campaign, "Day 2", footage);
  std::string drone = b.folder(campaign, "Drone", day2);
  std::string edits = b.folder(campaign, "Edits");
  std::string rough = b.folder(campaign, "Rough Cuts", edits);
  std::string v1 = b.folder(campaign, "v1", rough);
  std::string finals = b.folder(campaign, "Final", edits);
  std::string audio = b.folder(campaign, "Audio");
  b.folder(campaign, "Graphics");  // an empty folder
  const std::vector<std::pair<std::string, int>> spread = {
      {acam, 24}, {bcam, 18}, {day1, 6},   {drone, 12}, {day2, 4}, {footage, 3},
      {v1, 8},    {rough, 5}, {finals, 6}, {edits, 2},  {audio, 7}};
  // Created first, so it has serial 1 and is the newest video of the demo.
  b.video(campaign, std::nullopt, true);
  int placed = 1;
  for (const auto& [folder_id, count] : spread) {
    for (int i = 0; i < count; ++i, ++placed) b.video(campaign, folder_id);
  }
  // The large video and the 95 in folders make 96, so 156 go to the root. The total stays 252 when
  // the spread changes, as long as the spread itself stays below that.
  for (; placed < 252; ++placed) b.video(campaign, std::nullopt);

  std::string doc = b.project(studio, "Documentary — Tidal Lines", false, 3, true);
  std::string interviews = b.folder(doc, "Interviews");
  std::string harbor = b.folder(doc, "Harbor Master", interviews);
  std::string raw = b.folder(doc, "Raw", harbor);
  std::string fishers = b.folder(doc, "Fishers", interviews);
  std::string archive = b.folder(doc, "Archive Film");
  // This is serial 253, so it dates from about 74 days back: videos of later projects are older,
  // whatever days_ago their project has.
  b.video(doc, raw, true);
  for (int i = 0; i < 6; ++i) b.video(doc, raw);
  for (int i = 0; i < 5; ++i) b.video(doc, harbor);
  for (int i = 0; i < 7; ++i) b.video(doc, fishers);
  for (int i = 0; i < 9; ++i) b.video(doc, archive);
  for (int i = 0; i < 8; ++i) b.video(doc, std::nullopt);

  // The only archived project of the demo; it still holds twelve videos.
  std::string teaser = b.project(studio, "Product Launch Teaser", true, 60, false);
  std::string selects = b.folder(teaser, "Selects");
  for (int i = 0; i < 5; ++i) b.video(teaser, selects);
  for (int i = 0; i < 7; ++i) b.video(teaser, std::nullopt);

  std::string reviews = b.project(studio, "Client Reviews", false, 9, false);
  for (int i = 0; i < 8; ++i) b.video(reviews, std::nullopt);
  b.project(studio, "Empty Project", false, 20, false);

  std::string travel = b.project(personal, "Travel Vlog", false, 1, true);
  std::string lisbon = b.folder(travel, "Lisbon");
  std::string kyoto = b.folder(travel, "Kyoto");
  for (int i = 0; i < 9; ++i) b.video(travel, lisbon);
  for (int i = 0; i < 8; ++i) b.video(travel, kyoto);
  for (int i = 0; i < 4; ++i) b.video(travel, std::nullopt);
  std::string family = b.project(personal, "Family Archive", false, 30, false);
  // The demo ends at serial 335, about 98 days back.
  for (int i = 0; i < 6; ++i) b.video(family, std::nullopt);
}

const std::vector<std::string> kProjectWords = {
    "Harbor", "Summit",  "Atlas",  "Meridian", "Cobalt", "Juniper", "Lantern", "Orbit",
    "Tundra", "Saffron", "Willow", "Granite",  "Echo",   "Falcon",  "Marble",  "Nomad"};
const std::vector<std::string> kProjectKinds = {"Shoot",  "Edit",   "Review",     "Campaign",
                                                "Series", "Promo",  "Interviews", "Archive",
                                                "Pilot",  "Launch", "Workshop",   "Recap"};

// The large library: see SeedOptions. Sizes of extra videos stay small so that downloading
// many of them is cheap.
void seed_extras(Library& lib, const SeedOptions& options, Clock::time_point now) {
  // The extras hang under the first workspace, so a base seed has to run before this.
  if (lib.workspaces.empty()) return;
  const std::string ws = lib.workspaces.front().id;
  // A generator of its own keeps the extras' draws the same over either base seed. The serial
  // starts again at 1, so their dates overlap those of the demo videos.
  Builder b{lib, Pick(20261215), now, options.large_size};

  if (options.extra_videos > 0) {
    std::string large = b.project(ws, "Large Library", false, 0, true);
    for (std::size_t i = 0; i < options.extra_videos; ++i) b.video(large, std::nullopt, false, "ready");
    std::string bulk = b.folder(large, "Bulk");
    // A tenth, rounded up, and on top of the requested number: 25 extra videos put 3 more in Bulk,
    // 28 in all.
    std::size_t in_bulk = (options.extra_videos + 9) / 10;
    for (std::size_t i = 0; i < in_bulk; ++i) b.video(large, bulk, false, "ready");
  }

  for (std::size_t i = 0; i < options.extra_projects; ++i) {
    // The word changes with each project and the kind after every 16, so pairs repeat after 192;
    // the number keeps names distinct. Index 0 gives "Harbor Shoot 0001", 16 "Harbor Edit 0017"
    // and 192 "Harbor Shoot 0193".
    std::string name = fmt::format("{} {} {:04}", kProjectWords[i % kProjectWords.size()],
                                   kProjectKinds[(i / kProjectWords.size()) % kProjectKinds.size()],
                                   i + 1);
    // The 7th, 14th, 21st and so on are archived, and the 1st, 4th, 7th and so on have a cover.
    b.project(ws, name, i % 7 == 6, static_cast<int>(b.pick.below(1500)), i % 3 == 0);
  }

  if (options.extra_folders > 0) {
    static const std::vector<std::string> kLevelNames = {"Reel", "Day", "Camera", "Take"};
    std::string forest = b.project(ws, "Folder Forest", false, 0, false);
    // A quarter, rounded up, so even a single folder gives a root. Ten folders give 3 roots and 7
    // for the deeper levels.
    const std::size_t roots = (options.extra_folders + 3) / 4;
    const std::size_t rest = options.extra_folders - roots;
    std::vector<std::vector<std::string>> levels(4);
    // Numbers folders per level, from the count already there, so each level starts at 0001.
    auto add = [&](std::size_t level, std::optional<std::string> parent, std::size_t index) {
      std::string id =
          b.folder(forest, fmt::format("{} {:04}", kLevelNames[level], levels[level].size() + 1),
                   std::move(parent));
      levels[level].push_back(id);
      // Every twentieth folder holds a video, so that counts and sizes show in the tree.
      if (index % 20 == 19) b.video(forest, id, false, "ready");
    };
    // Runs on across the levels, so 40 folders get two videos and 19 get none.
    std::size_t index = 0;
    for (std::size_t i = 0; i < roots; ++i) add(0, std::nullopt, index++);
    // The rest in thirds over levels two, three and four; each level fills before the next
    // starts, so every folder finds a parent one level up.
    for (std::size_t j = 0; j < rest; ++j) {
      // With 7 folders left, j 0 to 2 go to level 1, 3 and 4 to level 2, 5 and 6 to level 3. As j
      // stays below rest, the level never exceeds 3, the last index of kLevelNames.
      std::size_t level = 1 + (j * 3) / rest;
      // The reference stays valid through add(), which appends to the next level's list and never
      // resizes the outer vector.
      const auto& parents = levels[level - 1];
      add(level, parents[b.pick.below(parents.size())], index++);
    }
  }
}

// Makes one workspace with one project and no videos, so an upload has somewhere to go. It draws
// no random values.
void seed_empty(Library& lib, Clock::time_point now) {
  lib.profile = {"usr_sandbox", "Sandbox User", "sandbox@example.com", "/media/avatar.svg"};
  Workspace w{lib.new_id("ws"), "sandbox", "Sandbox"};
  lib.workspaces.push_back(w);
  Project p;
  p.id = lib.new_id("prj");
  p.workspace_id = w.id;
  p.name = "Uploads";
  p.created_at = p.updated_at = now;
  lib.add_project(std::move(p));
}

}  // namespace

// An unknown name is reported before the library is touched. An empty name and "empty" mean the
// same seed.
Result<void> apply_seed(const std::string& name, Library& library, const SeedOptions& options,
                        Clock::time_point now) {
  if (name == "demo") {
    seed_demo(library, options.large_size, now);
  } else if (name.empty() || name == "empty") {
    seed_empty(library, now);
  } else {
    return std::unexpected("Unknown seed: " + name + " (known: demo, empty)");
  }
  // Runs last because it needs the workspace that either base seed creates; with all extra counts
  // at zero it adds nothing.
  seed_extras(library, options, now);
  return {};
}

}  // namespace vantri::sandbox
