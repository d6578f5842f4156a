// The chunked-upload protocol: initiate, batch-chunk-urls, completed-chunks, chunk-complete,
// complete (assembling the stored parts into the video's file) and abort.
#include "uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "http_server.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

// Handles the API side of a chunked upload, from opening a session to adding the finished video to
// the library. Initiate opens a session, batch_urls hands out one PUT link per chunk, and the
// stored bodies are then found in the session's parts map. A chunk counts as done only after
// chunk_complete has matched the client's ETag with the stored MD5 and copied it into the
// confirmed map. Complete needs both maps to agree for every index, then takes the session out of
// the store and joins its files. Handlers look at sessions only under service.mu, which complete
// releases while it copies on disk.
constexpr std::uint64_t kMaxChunks = 10000;
// An upload of kMaxChunks chunks therefore needs at least ten batch calls.
constexpr std::size_t kMaxUrlsPerBatch = 1000;

// Clients may pass on the ETag header with its quotes, while StoredPart::md5 has none. "\"9a\""
// becomes "9a", and text made only of quotes becomes empty.
std::string strip_quotes(std::string etag) {
  while (!etag.empty() && etag.front() == '"') etag.erase(etag.begin());
  while (!etag.empty() && etag.back() == '"') etag.pop_back();
  return etag;
}

// Copies `from` to the end of `out` at `offset` inside the kernel where it can.
bool append_file(int out, const std::filesystem::path& from, std::uint64_t offset,
                 std::uint64_t size) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // The kernel advances both offsets through their pointers, so in_off doubles as the count of
  // bytes copied and the file position of `out` is never used.
  loff_t in_off = 0;
  auto out_off = static_cast<loff_t>(offset);
  bool ok = true;
  // One call may copy less than was asked, so the loop goes on until `size` bytes are across. A
  // part of size 0 skips the loop and succeeds.
  while (static_cast<std::uint64_t>(in_off) < size) {
    ssize_t n =
        ::copy_file_range(in, &in_off, out, &out_off,
                          static_cast<size_t>(size - static_cast<std::uint64_t>(in_off)), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the source ended before `size` bytes. Treating it as a failure stops the loop
    // from spinning on a part file that is shorter than recorded.
    if (n <= 0) {
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok;
}

// Checks the request without the lock, then looks up project and folder and stores the session
// under one hold of service.mu, so neither can disappear in between.
void initiate(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!require_auth(service, req, res)) return;
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  // Strict mode refuses number fields sent as text and a folderId that is not a string, and notes
  // each refusal on the service.
  if (service.strict.load()) {
    if (auto refused = number_sent_as_text(*body, {"fileSize", "chunkSize", "totalChunks"})) {
      service.note_refusal(req, *refused);
      return send_error(res, 400, *refused);
    }
    // The key stands only when there is a folder; the project's top level is its absence.
    if (auto f = body->find("folderId"); f != body->end() && !f->is_string()) {
      std::string why =
          fmt::format("Invalid input: folderId must be a folder id when given, got {}", f->dump());
      service.note_refusal(req, why);
      return send_error(res, 400, why);
    }
  }
  auto project_id = json_string(*body, "projectId");
  auto filename = json_string(*body, "filename");
  auto file_size = json_u64(*body, "fileSize");
  auto chunk_size = json_u64(*body, "chunkSize");
  auto total_chunks = json_u64(*body, "totalChunks");
  // The zero test on chunk_size also protects the division below. A file_size of 0 is accepted and
  // leads to an upload of no chunks.
  if (!project_id || !filename || filename->empty() || !file_size || !chunk_size ||
      *chunk_size == 0 || !total_chunks) {
    return send_error(res, 400,
                      "Invalid input: projectId, filename, fileSize, chunkSize and totalChunks are "
                      "required");
  }
  // Division rounded up: 10,000,001 bytes in chunks of 5,000,000 make 3, and 10,000,000 make 2.
  // The client's own count must agree, because later calls check indexes against it.
  std::uint64_t expected_chunks = (*file_size + *chunk_size - 1) / *chunk_size;
  if (*total_chunks != expected_chunks) {
    return send_error(
        res, 400,
        fmt::format("Invalid input: totalChunks is {} but fileSize {} in chunks of {} "
                    "makes {}",
                    *total_chunks, *file_size, *chunk_size, expected_chunks));
  }
  if (*total_chunks > kMaxChunks) {
    return send_error(res, 400, fmt::format("Invalid input: at most {} chunks", kMaxChunks));
  }
  std::optional<std::string> folder_id;
  // Outside strict mode a folderId of another type, null included, counts as not given.
  if (auto f = body->find("folderId"); f != body->end() && f->is_string())
    folder_id = f->get<std::string>();

  std::lock_guard lock(service.mu);
  if (!service.library.project(*project_id)) return send_error(res, 404, "Project not found");
  if (folder_id) {
    const Folder* folder = service.library.folder(*folder_id);
    // A folder of another project gets the same answer as one that does not exist.
    if (!folder || folder->project_id != *project_id)
      return send_error(res, 404, "Folder not found");
  }
  UploadSession s;
  s.id = "upl_" + random_hex(12);
  s.project_id = *project_id;
  s.folder_id = folder_id;
  s.filename = *filename;
  s.content_type = json_string(*body, "contentType").value_or("application/octet-stream");
  s.file_size = *file_size;
  s.chunk_size = *chunk_size;
  s.total_chunks = *total_chunks;
  s.created_at = Clock::now();
  s.dir = service.uploads.root / s.id;
  std::error_code ec;
  std::filesystem::create_directories(s.dir, ec);
  // Nothing has been registered yet, so a failure here leaves no session behind.
  if (ec) return send_error(res, 500, "Cannot create upload session: " + ec.message());
  // Built now because the session is moved into the store before the answer is sent.
  Json data = {{"uploadId", s.id},
               {"key", "uploads/" + s.id + "/" + s.filename},
               {"chunkSize", s.chunk_size},
               {"totalChunks", s.total_chunks}};
  // Counted per file name and not per session, so the tally outlives the session's removal.
  service.uploads.tally[s.filename].sessions++;
  service.uploads.sessions.emplace(s.id, std::move(s));
  send_data(res, data);
}

// Answers all or nothing: one index that is malformed or out of range refuses the whole batch.
// Links may be requested again for the same chunk, as nothing is recorded here.
void batch_urls(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!require_auth(service, req, res)) return;
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  if (service.strict.load()) {
    if (auto refused = number_sent_as_text(*body, {"chunkIndexes"})) {
      service.note_refusal(req, *refused);
      return send_error(res, 400, *refused);
    }
  }
  auto upload_id = json_string(*body, "uploadId").value_or("");
  auto indexes = body->find("chunkIndexes");
  if (indexes == body->end() || !indexes->is_array()) {
    return send_error(res, 400, "Invalid input: chunkIndexes must be an array");
  }
  if (indexes->size() > kMaxUrlsPerBatch) {
    return send_error(res, 400,
                      fmt::format("Invalid input: at most {} chunk indexes", kMaxUrlsPerBatch));
  }
  std::lock_guard lock(service.mu);
  UploadSession* s = service.uploads.find(upload_id);
  if (!s) return send_error(res, 404, no_such_upload(upload_id));
  Json urls = Json::array();
  for (const auto& item : *indexes) {
    // json_u64 reads a member of an object, so each bare array item is wrapped under a key to get
    // the same number rules as other fields.
    Json holder = {{"i", item}};
    auto index = json_u64(holder, "i");
    // The bound is at least 1, so an empty file with no chunks may still ask for a link to index
    // 0.
    if (!index || *index >= std::max<std::uint64_t>(s->total_chunks, 1)) {
      return send_error(res, 400,
                        fmt::format("Invalid input: chunk index {} is out of range", item.dump()));
    }
    // Chunk indexes count from 0 and part numbers from 1. The cast cannot overflow, since initiate
    // caps total_chunks at kMaxChunks.
    int part = static_cast<int>(*index) + 1;
    urls.push_back({{"chunkIndex", *index},
                    {"partNumber", part},
                    {"uploadUrl", part_url(service, s->id, part)}});
  }
  send_data(res, {{"uploadId", s->id}, {"urls", urls}});
}

void completed_chunks(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!require_auth(service, req, res)) return;
  std::lock_guard lock(service.mu);
  UploadSession* s = service.uploads.find(req.matches[1]);
  if (!s) return send_error(res, 404, no_such_upload(std::string(req.matches[1])));
  Json indexes = Json::array();
  // The map is ordered, so indexes come out ascending. Parts stored but not confirmed are left
  // out, which tells a resuming client what is still to do.
  for (const auto& [index, etag] : s->confirmed) indexes.push_back(index);
  send_data(
      res,
      {{"uploadId", s->id}, {"completedChunkIndexes", indexes}, {"totalChunks", s->total_chunks}});
}

void chunk_complete(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!require_auth(service, req, res)) return;
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  if (service.strict.load()) {
    if (auto refused = number_sent_as_text(*body, {"chunkIndex"})) {
      service.note_refusal(req, *refused);
      return send_error(res, 400, *refused);
    }
  }
  auto upload_id = json_string(*body, "uploadId").value_or("");
  auto index = json_u64(*body, "chunkIndex");
  auto etag = json_string(*body, "etag");
  std::lock_guard lock(service.mu);
  UploadSession* s = service.uploads.find(upload_id);
  if (!s) return send_error(res, 404, no_such_upload(upload_id));
  // The null tests come first, so `index` is dereferenced only when it holds a value.
  if (!index || !etag || *index >= std::max<std::uint64_t>(s->total_chunks, 1)) {
    return send_error(res, 400,
                      "Invalid input: chunkIndex within the upload and etag are required");
  }
  auto part = s->parts.find(*index);
  if (part == s->parts.end()) {
    return send_error(res, 400, fmt::format("Chunk {} has not been uploaded to storage", *index));
  }
  std::string given = strip_quotes(*etag);
  // The comparison is exact, and the stored MD5 is lower-case hex, so an upper-case ETag is
  // refused.
  if (given != part->second.md5) {
    return send_error(res, 400,
                      fmt::format("ETag mismatch for chunk {}: storage holds \"{}\", got \"{}\"",
                                  *index, part->second.md5, given));
  }
  // Confirming a chunk again overwrites its entry, so completedChunks counts distinct chunks and a
  // repeated call does no harm.
  s->confirmed[*index] = given;
  send_data(res, {{"chunkIndex", *index}, {"completedChunks", s->confirmed.size()}});
}

// Works in three steps: check and take the session under the lock, join the parts without it, then
// lock again to add the video. Other requests are not held up by the copying.
void complete(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!require_auth(service, req, res)) return;
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  auto upload_id = json_string(*body, "uploadId").value_or("");
  UploadSession session;
  std::string video_id;
  {
    std::lock_guard lock(service.mu);
    UploadSession* s = service.uploads.find(upload_id);
    if (!s) return send_error(res, 404, no_such_upload(upload_id));
    std::uint64_t total = 0;
    // Walks every index from 0, so a gap is reported by its lowest missing chunk. With no chunks
    // the loop is skipped and the total stays 0.
    for (std::uint64_t i = 0; i < s->total_chunks; ++i) {
      auto part = s->parts.find(i);
      auto confirmed = s->confirmed.find(i);
      if (part == s->parts.end() || confirmed == s->confirmed.end()) {
        return send_error(
            res, 400,
            fmt::format("Cannot complete upload: chunk {} of {} is missing", i, s->total_chunks));
      }
      // A part may be stored again after its confirmation, in which case the bytes on disk are no
      // longer those the client vouched for.
      if (confirmed->second != part->second.md5) {
        return send_error(res, 400,
                          fmt::format("Cannot complete upload: chunk {} changed after it "
                                      "was confirmed",
                                      i));
      }
      total += part->second.size;
    }
    // Single part sizes are not compared with chunk_size; only their sum must match the declared
    // size.
    if (total != s->file_size) {
      return send_error(res, 400,
                        fmt::format("Cannot complete upload: the parts hold {} bytes, "
                                    "the upload declared {}",
                                    total, s->file_size));
    }
    if (!service.library.project(s->project_id)) return send_error(res, 404, "Project not found");
    // The session ends here, so that a second complete or a late part finds it gone.
    session = std::move(*s);
    // Erases the map entry directly, because UploadStore::erase would also delete the directory
    // whose parts are about to be joined.
    service.uploads.sessions.erase(upload_id);
    video_id = service.library.new_id("vid");
  }

  auto target = service.objects_dir / video_id;
  bool ok = true;
  {
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ok = out >= 0;
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; ok && i < session.total_chunks; ++i) {
      // The check above found every index, so at() does not throw.
      const StoredPart& part = session.parts.at(i);
      ok = append_file(out, part.path, offset, part.size);
      offset += part.size;
    }
    if (out >= 0) ::close(out);
  }
  std::error_code ec;
  // The parts go whether or not the join succeeded. The session is already gone, so after a
  // failure the client has to start a new upload.
  std::filesystem::remove_all(session.dir, ec);
  if (!ok) {
    std::filesystem::remove(target, ec);
    return send_error(res, 500, "Failed to assemble the uploaded parts");
  }

  std::lock_guard lock(service.mu);
  auto now = Clock::now();
  Video v;
  v.id = video_id;
  v.project_id = session.project_id;
  // The folder may have been deleted while the lock was free; the video then has no folder.
  if (session.folder_id && service.library.folder(*session.folder_id))
    v.folder_id = session.folder_id;
  v.filename = session.filename;
  v.content_type = session.content_type;
  v.status = "processing";
  v.size = session.file_size;
  // A stand-in duration: about two megabytes per second of footage.
  v.duration = std::max(1.0, static_cast<double>(session.file_size) / 2'000'000.0);
  v.created_at = v.updated_at = now;
  v.ready_at = now + std::chrono::milliseconds(service.ready_delay_ms.load());
  v.settles_to = service.processing_outcome;
  v.settle_error = service.processing_error;
  v.file = target;
  v.upload_id = session.id;
  // A video made from no chunks keeps its etag unset. Otherwise the MD5s are passed in index
  // order, on which the combined digest depends.
  if (session.total_chunks > 0) {
    std::vector<std::string> part_etags;
    for (std::uint64_t i = 0; i < session.total_chunks; ++i) {
      part_etags.push_back(session.parts.at(i).md5);
    }
    v.etag = multipart_etag(part_etags);
  }
  if (Project* p = service.library.project(v.project_id)) p->updated_at = now;
  // From here on `v` is moved from, so the answer reads the stored video.
  auto [it, inserted] = service.library.videos.emplace(v.id, std::move(v));
  send_data(res, {{"videoId", it->second.id},
                  {"status", it->second.status},
                  {"video", service.library.video_json(it->second, service.base_url)}});
}

void abort_upload(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!require_auth(service, req, res)) return;
  auto body = parse_json_object(req);
  if (!body) return send_error(res, 400, "Invalid input: " + body.error());
  auto upload_id = json_string(*body, "uploadId").value_or("");
  std::lock_guard lock(service.mu);
  // Looked up first because erase says nothing about an unknown id. A second abort gets this 404.
  if (!service.uploads.find(upload_id)) return send_error(res, 404, no_such_upload(upload_id));
  service.uploads.erase(upload_id);
  send_data(res, {{"uploadId", upload_id}, {"aborted", true}});
}

}  // namespace

std::string no_such_upload(std::string_view upload_id) {
  return fmt::format("{} (UploadId: {})", kNoSuchUpload, upload_id);
}

// The pointer is good only while service.mu is held and the session stays in the map; adding other
// sessions does not move it.
UploadSession* UploadStore::find(const std::string& id) {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

void UploadStore::erase(const std::string& id) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  std::error_code ec;
  std::filesystem::remove_all(it->second.dir, ec);
  // `id` may refer to the key being erased, as in forget_all, so it must not be read after this
  // line.
  sessions.erase(it);
}

// Leaves the tally as it is, so counts by file name survive.
void UploadStore::forget_all() {
  while (!sessions.empty()) erase(sessions.begin()->first);
}

void register_upload_routes(HttpServer& server, Service& service) {
  auto bind = [&service](void (*fn)(Service&, const httplib::Request&, httplib::Response&)) {
    // The handlers keep a reference to `service`, which must outlive the server's routes.
    return [&service, fn](const httplib::Request& req, httplib::Response& res) {
      fn(service, req, res);
    };
  };
  server.Post("/api/videos/chunked-upload/initiate", bind(initiate));
  server.Post("/api/videos/chunked-upload/batch-chunk-urls", bind(batch_urls));
  // The parentheses capture the upload id, which completed_chunks reads as matches[1].
  server.Get(R"(/api/videos/chunked-upload/([^/]+)/completed-chunks)", bind(completed_chunks));
  server.Post("/api/videos/chunked-upload/chunk-complete", bind(chunk_complete));
  server.Post("/api/videos/chunked-upload/complete", bind(complete));
  server.Post("/api/videos/chunked-upload/abort", bind(abort_upload));
}

}  // namespace vantri::sandbox
