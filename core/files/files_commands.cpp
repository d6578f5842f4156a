// The file services' command list, in the order the bridge describes them.
#include "core/files/files_commands.h"

#include <array>

#include "core/files/file_queries.h"
#include "core/files/file_validation.h"
#include "core/files/media_hash_list.h"
#include "core/files/state_store.h"

namespace vantri {

namespace {

using Ctx = FilesContext;

// These tables and the starters in kCommands describe the same arguments twice, so a key is
// changed in both places together. Entries marked true are the ones a starter reads with opt_str
// or opt_u64 and may find without a value; the others are read with str or any.
constexpr ArgDecl kState[] = {{"state", ArgType::any}};
constexpr ArgDecl kChanges[] = {{"changes", ArgType::any}};
constexpr ArgDecl kStatePage[] = {{"readId", ArgType::string, true}, {"page", ArgType::u64, true}};
constexpr ArgDecl kListingPage[] = {{"path", ArgType::string},
                                    {"listingId", ArgType::string, true},
                                    {"offset", ArgType::u64, true}};
// Shared by the five commands that take a single path, so an argument added here appears in all of
// them.
constexpr ArgDecl kPath[] = {{"path", ArgType::string}};
constexpr ArgDecl kValidate[] = {{"filePath", ArgType::string},
                                 {"expectedSize", ArgType::u64, true}};
constexpr ArgDecl kVerify[] = {{"localPath", ArgType::string},
                               {"streamUrl", ArgType::string, true}};
constexpr ArgDecl kHashList[] = {{"root", ArgType::string}, {"files", ArgType::any}};

// The array takes its length from the elements, so a new command needs just one more entry. Each
// entry spells out CommandDef<FilesState> because the element type is deduced too and must be the
// same throughout. The lambdas capture nothing: whatever a command needs reaches it through the
// context and its arguments.
constexpr std::array kCommands = {
    CommandDef<FilesState>{
        "get_download_state", {}, [](Ctx c, ArgValues) { return get_download_state(c); }},
    CommandDef<FilesState>{"get_download_state_page", kStatePage,
                           [](Ctx c, ArgValues a) {
                             // The id gets a statement of its own because C++ leaves the order of
                             // evaluating call arguments open; this way readId is taken before
                             // page on every compiler.
                             auto id = a.opt_str("readId");
                             return get_download_state_page(c, std::move(id), a.opt_u64("page"));
                           }},
    CommandDef<FilesState>{
        "save_download_state", kState,
        [](Ctx c, ArgValues a) { return save_download_state(c, a.any("state")); }},
    CommandDef<FilesState>{
        "save_download_changes", kChanges,
        [](Ctx c, ArgValues a) { return save_download_changes(c, a.any("changes")); }},
    CommandDef<FilesState>{"get_file_info", kPath,
                           [](Ctx c, ArgValues a) { return get_file_info(c, a.str("path")); }},
    CommandDef<FilesState>{"read_dir_recursive", kPath,
                           [](Ctx c, ArgValues a) { return read_dir_recursive(c, a.str("path")); }},
    CommandDef<FilesState>{"read_dir_page", kListingPage,
                           [](Ctx c, ArgValues a) {
                             // Both strings are taken before the call for the same reason, which
                             // leaves one read from the arguments inside it: path, listingId, then
                             // offset, the order kListingPage declares.
                             auto path = a.str("path");
                             auto id = a.opt_str("listingId");
                             return read_dir_page(c, std::move(path), std::move(id),
                                                  a.opt_u64("offset"));
                           }},
    CommandDef<FilesState>{"open_path", kPath,
                           [](Ctx c, ArgValues a) { return open_path(c, a.str("path")); }},
    CommandDef<FilesState>{
        "delete_download_file", kPath,
        [](Ctx c, ArgValues a) { return delete_download_file(c, a.str("path")); }},
    CommandDef<FilesState>{"hash_file", kPath,
                           [](Ctx c, ArgValues a) { return hash_file(c, a.str("path")); }},
    CommandDef<FilesState>{"validate_file_for_upload", kValidate,
                           [](Ctx c, ArgValues a) {
                             auto path = a.str("filePath");
                             return validate_file_for_upload(c, std::move(path),
                                                             a.opt_u64("expectedSize"));
                           }},
    CommandDef<FilesState>{"verify_download_file", kVerify,
                           [](Ctx c, ArgValues a) {
                             auto path = a.str("localPath");
                             return verify_download_file(c, std::move(path),
                                                         a.opt_str("streamUrl"));
                           }},
    CommandDef<FilesState>{"write_media_hash_list", kHashList,
                           [](Ctx c, ArgValues a) {
                             // The root is read first, then the file list is passed on as raw
                             // JSON; write_media_hash_list checks its shape itself and reports
                             // which entry is wrong.
                             auto root = a.str("root");
                             return write_media_hash_list(c, std::move(root), a.any("files"));
                           }},
};

}  // namespace

// The span points at the constant array above, which lasts as long as the process, so callers may
// keep it without copying the entries.
std::span<const CommandDef<FilesState>> files_commands() {
  return kCommands;
}

}  // namespace vantri
