// Chunked-upload sessions: what the service remembers of a multipart upload between its
// initiate and complete calls, and the API routes of the protocol. Parts are stored on disk
// by the storage routes (storage.cpp); completing a session assembles them into the video's
// file. UploadStore has no lock of its own: every call is made under Service::mu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "api_common.h"

namespace vantri::sandbox {

class HttpServer;
struct Service;

struct StoredPart {
  std::uint64_t size = 0;
  std::string md5;  // lower-case hex, the part's ETag without quotes
  std::filesystem::path path;
};

struct UploadSession {
  std::string id, project_id;
  std::optional<std::string> folder_id;
  std::string filename, content_type;
  std::uint64_t file_size = 0, chunk_size = 0;
  std::uint64_t total_chunks = 0;
  std::map<std::uint64_t, StoredPart> parts;       // by chunk index, as stored by PUT
  std::map<std::uint64_t, std::string> confirmed;  // chunk index → ETag confirmed to the API
  std::filesystem::path dir;
  Clock::time_point created_at;
};

// The text of every answer about an unknown, aborted or completed session.
inline constexpr const char* kNoSuchUpload =
    "NoSuchUpload: The specified upload does not exist. The upload ID may be invalid, or the "
    "upload may have been aborted or completed.";
// The same, naming the session as the service does (its ids are hex).
std::string no_such_upload(std::string_view upload_id);

// What the uploads of one file name did over the sandbox's life, completed sessions included
// (tests count with it what a client sent twice).
struct UploadTally {
  std::uint64_t sessions = 0;      // sessions opened
  std::uint64_t parts_stored = 0;  // part bodies received whole and stored
  // Of those, parts whose request began while the session already held them confirmed.
  std::uint64_t confirmed_resent = 0;
};

class UploadStore {
 public:
  std::filesystem::path root;  // one directory per session below it
  std::map<std::string, UploadSession> sessions;
  std::map<std::string, UploadTally> tally;  // by file name

  UploadSession* find(const std::string& id);
  // Drops the session and its stored parts.
  void erase(const std::string& id);
  // Drops every session (the fault "forget upload sessions").
  void forget_all();
};

void register_upload_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
