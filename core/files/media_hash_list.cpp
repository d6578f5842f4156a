// The ASC MHL writer. A call reads the history already in `<root>/ascmhl` (the chain file and
// every generation, whoever wrote them), checks and hashes the listed files, and only then writes:
// the new generation file, then the chain with one entry more. Existing generation files are
// only ever read.
//
// Reading uses expat with namespaces on: element names arrive as "<namespace URI> <local name>".
// Documents that declare a document type are refused, so no entity can expand.
#include "core/files/media_hash_list.h"

#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/host/digest.h"
#include "core/host/os/files.h"
#include "core/host/os/utf8.h"

namespace vantri {

namespace mhl {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Both namespaces serve reading and writing: the reader compares element names such as
// "urn:ASC:MHL:v2.0 hash" against them, and the writers put them in xmlns. Changing one makes
// read_history refuse the histories already on disk.
constexpr std::string_view kHashListNs = "urn:ASC:MHL:v2.0";
constexpr std::string_view kChainNs = "urn:ASC:MHL:DIRECTORY:v2.0";
constexpr std::string_view kHistoryFolder = "ascmhl";
constexpr std::string_view kChainFile = "ascmhl_chain.xml";
// What a tool checking the folder against the history leaves out: the history itself and the
// desktop's folder metadata.
constexpr std::array<std::string_view, 3> kIgnorePatterns = {".DS_Store", "ascmhl", "ascmhl/"};
// A generation of a few hundred thousand files stays far below this; beyond it is damage, and
// reading it whole would only exhaust memory.
constexpr std::size_t kMaxHistoryFileBytes = std::size_t{512} << 20;
// The format nests six levels deep; anything far deeper is not a hash list.
constexpr int kMaxXmlDepth = 64;
// Room for the sequence number, the date and the extension in a 255-byte file name.
constexpr std::size_t kMaxFolderNameInFileName = 200;

// Serialises the writers of this process, so that two batches ending together never take the
// same sequence number or lose each other's chain entry. Held only on the file threads.
std::mutex g_write_mu;

// ---- text ----

std::string xml_escape(std::string_view text, bool attribute) {
  // Works byte by byte, which suits UTF-8 because the bytes of longer characters are all 0x80 or
  // above. Quotes need escaping just in attributes, which the writers enclose in double quotes.
  // Control characters pass through unchanged, so paths and host names go through unlistable or
  // printable first.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The cast matters where char is signed: without it every byte of a non-ASCII character would be
// negative, count as below 0x20 and get ordinary accented names refused.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Text from outside (a folder or host name) made fit for a name and for XML: valid UTF-8, no
// control characters.
std::string printable(std::string_view bytes) {
  // The text is made valid UTF-8 first, then each control character is replaced by one underscore,
  // so a tab in "Day\t1" gives "Day_1" and the length stays the same.
  std::string text = os::utf8::to_lossy(bytes);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return text;
}

// An XML dateTime in UTC, as the format's examples write it: "2024-05-01T10:15:00+00:00".
std::string utc_date(std::time_t t) {
  // gmtime_r fills the local struct instead of a buffer shared between threads. The offset in the
  // format is literal text, correct because the broken-down time is already UTC.
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return text;
}

// The length must match exactly, so a shortened digest is refused as well as one with a wrong
// character. Both letter cases pass; record_for lowers them later.
bool is_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Digests are compared as plain strings in action_for, so both sides are brought to lower case
// with this. It touches ASCII letters alone and does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the argument and must not outlive it. Text that is all white space
// gives an empty view; once a first character is found, the search for the last one cannot fail.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// ---- reading XML ----

struct XmlElement {
  std::string name;  // "<namespace> <local>" for names in a namespace
  std::vector<std::pair<std::string, std::string>> attributes;
  // The character data directly inside this element, joined from all its pieces and not trimmed;
  // the text of child elements stays with them.
  std::string text;
  std::vector<XmlElement> children;

  // Returns the first match in document order, or null. The pointer leads into `children` and
  // holds as long as that vector is not changed.
  const XmlElement* child(std::string_view ns, std::string_view local) const {
    for (const auto& c : children) {
      if (c.is(ns, local)) return &c;
    }
    return nullptr;
  }
  // An attribute that belongs to a namespace is stored as "<namespace> <local>", so a plain key
  // such as "sequencenr" matches just the attribute without one.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // The length is compared first, which keeps the index of the space in range and stops prefix and
  // suffix from overlapping. For "urn:ASC:MHL:v2.0 hash" that is 16 + 1 + 4 = 21 characters.
  bool is(std::string_view ns, std::string_view local) const {
    return name.size() == ns.size() + 1 + local.size() && name.starts_with(ns) &&
           name[ns.size()] == ' ' && name.ends_with(local);
  }
  // The local name of an element in `ns`, or empty.
  std::string_view local_in(std::string_view ns) const {
    // A name no longer than the namespace and its space has no local part. The view returned
    // points into `name`, so it lives no longer than the element.
    if (name.size() <= ns.size() + 1 || !name.starts_with(ns) || name[ns.size()] != ' ') return {};
    return std::string_view(name).substr(ns.size() + 1);
  }
};

// Turns one document into a tree of XmlElement. Expat calls the static handlers, which find the
// reader through the user data; `open_` is the stack of elements not yet closed, and its top
// receives new children and text. Each parse uses a fresh reader, so nothing carries over from an
// earlier document.
class XmlReader {
 public:
  static Result<XmlElement> parse(std::string_view text) {
    XmlReader reader;
    return reader.run(text);
  }

 private:
  struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };

  Result<XmlElement> run(std::string_view text) {
    // The unique_ptr frees the parser on every way out; `parser_` merely borrows it for the
    // handlers and is not to be used after run returns.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreateNS(nullptr, ' '));
    if (!parser) throw std::bad_alloc();
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlReader::on_start, &XmlReader::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlReader::on_text);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlReader::on_doctype);
    // Expat takes the length as an int. kMaxHistoryFileBytes (512 MiB) lies below INT_MAX, so for
    // files from read_xml this matters only if that limit is raised.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail("the file is too large");
    // XML_TRUE marks the text as the complete document, so a file cut off in the middle is an
    // error and not a shorter tree.
    if (XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
        XML_STATUS_ERROR) {
      // After a stop expat itself can say no more than that parsing was aborted, so the recorded
      // reason comes first.
      if (!stop_reason_.empty()) return fail(stop_reason_);
      return fail(fmt::format("line {}: {}", XML_GetCurrentLineNumber(parser_),
                              XML_ErrorString(XML_GetErrorCode(parser_))));
    }
    // The move is needed: `root_` is a member, and returning it plainly would copy the whole tree.
    return std::move(root_);
  }

  // The first reason wins, and a non-empty `stop_reason_` is also the sign by which the handlers
  // ignore later events. XML_FALSE makes the stop final, so XML_Parse returns an error.
  void stop(std::string why) {
    if (stop_reason_.empty()) stop_reason_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  // After a stop, expat may still deliver a few events (such as the end of an empty element);
  // they are ignored.
  static void on_start(void* self_ptr, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<XmlReader*>(self_ptr);
    if (!self->stop_reason_.empty()) return;
    // Checked before the element is added: 64 levels may be open, the 65th stops the parse. The
    // limit also bounds the recursion when the tree is destroyed.
    if (static_cast<int>(self->open_.size()) >= kMaxXmlDepth) {
      self->stop(fmt::format("elements nested deeper than {} levels", kMaxXmlDepth));
      return;
    }
    XmlElement* element = nullptr;
    // Expat accepts a single root element per document, so `root_` is filled once.
    if (self->open_.empty()) {
      element = &self->root_;
    } else {
      // Only the innermost open element ever gains children, so the pointers to its ancestors
      // held in open_ stay valid.
      element = &self->open_.back()->children.emplace_back();
    }
    element->name = name;
    // Expat passes names and values in turn, ended by a null pointer. The strings are its own and
    // last for this call, hence the copies.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      element->attributes.emplace_back(a[0], a[1]);
    }
    self->open_.push_back(element);
  }

  static void on_end(void* self_ptr, const XML_Char*) {
    auto* self = static_cast<XmlReader*>(self_ptr);
    // Expat has already checked that the end tag matches. After a stop, the matching start may not
    // have been pushed, so popping then could empty the stack once too often.
    if (self->stop_reason_.empty()) self->open_.pop_back();
  }

  // Expat may split one run of text over several calls and does not end it with a zero byte, so
  // each piece is appended by its length.
  static void on_text(void* self_ptr, const XML_Char* text, int length) {
    auto* self = static_cast<XmlReader*>(self_ptr);
    if (self->stop_reason_.empty() && !self->open_.empty())
      self->open_.back()->text.append(text, static_cast<std::size_t>(length));
  }

  static void on_doctype(void* self_ptr, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<XmlReader*>(self_ptr)->stop(
        "it declares a document type, which hash lists never do");
  }

  XML_Parser parser_ = nullptr;
  XmlElement root_;
  // Points into the tree under `root_`, so the reader must stay where it is while the parse runs.
  std::vector<XmlElement*> open_;
  std::string stop_reason_;
};

// ---- the history already there ----

struct ChainEntry {
  // Empty when the entry has no sequencenr; chain_xml then writes it back without one and does not
  // invent a number.
  std::optional<long long> sequence;
  std::string path;
  std::string c4;
  std::vector<std::pair<std::string, std::string>> c4_attributes;
};

// What the existing history contributes to a new generation: the chain entries to be written back,
// the highest number in use, and the digests to compare with.
struct History {
  std::vector<ChainEntry> chain;
  // Zero stands for an empty history, which gives its first generation the number 1.
  long long last_sequence = 0;
  // The latest digest recorded for each path, by kind ("md5", "xxh64", …), in lower case.
  std::map<std::string, std::map<std::string, std::string, std::less<>>> digests;
};

// The sequence number of a generation file name ("0002_Project_2024-05-01_101500Z.mhl"), or none
// for any other name.
std::optional<long long> generation_sequence(std::string_view name) {
  // The ending is tested on the whole name, so a leftover "0002_Project.mhl.tmp" from put_in_place
  // is not taken for a generation.
  if (!name.ends_with(".mhl")) return std::nullopt;
  const auto underscore = name.find('_');
  if (underscore == 0 || underscore == std::string_view::npos) return std::nullopt;
  long long n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + underscore, n);
  // The digits must reach right up to the underscore: "12a_x.mhl" is no generation. from_chars
  // accepts a minus sign, so negative numbers are ruled out separately, and a number too large for
  // the type arrives as an error.
  if (ec != std::errc() || end != name.data() + underscore || n < 0) return std::nullopt;
  return n;
}

// The error text does not name the file; read_history adds that for its callers.
Result<XmlElement> read_xml(os::Env& env, const std::string& path) {
  auto text = os::read_regular_file(env, path, kMaxHistoryFileBytes);
  if (!text) return fail(text.error());
  return XmlReader::parse(*text);
}

// Adds the entries to `history` in document order. chain_xml later writes the whole chain anew
// from them, so whatever must survive an extension has to be captured here. On failure `history`
// may be half filled, and read_history discards it.
Result<void> read_chain(os::Env& env, const std::string& path, History& history) {
  auto doc = read_xml(env, path);
  if (!doc) return fail(doc.error());
  if (!doc->is(kChainNs, "ascmhldirectory")) {
    return fail(fmt::format("it is not in the form ({} ascmhldirectory) this version can extend",
                            kChainNs));
  }
  for (const XmlElement& entry : doc->children) {
    if (!entry.is(kChainNs, "hashlist")) continue;
    ChainEntry e;
    if (const std::string* n = entry.attribute("sequencenr")) {
      long long value = 0;
      const auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), value);
      // The whole attribute must be a number: "12a" stops at the letter and is refused, as is an
      // empty value.
      if (ec != std::errc() || end != n->data() + n->size()) {
        return fail(fmt::format("it has a sequence number \"{}\" that is not a number", *n));
      }
      e.sequence = value;
      history.last_sequence = std::max(history.last_sequence, value);
    }
    const XmlElement* p = entry.child(kChainNs, "path");
    const XmlElement* c4 = entry.child(kChainNs, "c4");
    // An incomplete entry ends the read instead of being skipped, because the rewritten chain
    // would otherwise silently lose it.
    if (p == nullptr || c4 == nullptr) return fail("an entry lacks its path or its C4 ID");
    e.path = p->text;
    // White space around the C4 ID is layout and goes; the ID is kept as recorded and is not
    // computed again from the generation file.
    e.c4 = std::string(trimmed(c4->text));
    e.c4_attributes = c4->attributes;
    history.chain.push_back(std::move(e));
  }
  return {};
}

// Relies on being called in ascending sequence: a later digest overwrites an earlier one of the
// same path and kind. If generation 1 records md5 A and xxh64 X, and generation 2 just md5 B, then
// B and X remain.
void read_generation(const XmlElement& doc, History& history) {
  const XmlElement* hashes = doc.child(kHashListNs, "hashes");
  if (hashes == nullptr) return;
  for (const XmlElement& hash : hashes->children) {
    if (!hash.is(kHashListNs, "hash")) continue;
    const XmlElement* p = hash.child(kHashListNs, "path");
    if (p == nullptr) continue;
    auto& latest = history.digests[p->text];
    for (const XmlElement& digest : hash.children) {
      const std::string_view kind = digest.local_in(kHashListNs);
      // Every other element of the hash list namespace counts as a digest kind, so kinds this
      // writer does not produce are read too. Elements from another namespace have an empty local
      // name and are passed over.
      if (kind.empty() || kind == "path" || kind == "previousPath" || kind == "metadata") continue;
      latest[std::string(kind)] = lower(trimmed(digest.text));
    }
  }
}

Result<History> read_history(os::Env& env, const fs::path& folder) {
  History history;
  std::error_code ec;
  std::vector<std::pair<long long, std::string>> generations;
  // The error_code forms keep the iterator from throwing; a failure at opening or at any step ends
  // the loop and is reported after it, so a partly read folder is not taken for the full history.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto n = generation_sequence(name)) generations.emplace_back(*n, name);
  }
  if (ec) return fail(fmt::format("its folder cannot be read ({})", ec.message()));
  // Directory order is arbitrary and text order would be wrong past four digits, where "10000_"
  // sorts before "9999_". The number comes first in the pair, so read_generation sees old before
  // new.
  std::sort(generations.begin(), generations.end());

  const std::string chain = (folder / kChainFile).string();
  if (env.stat(chain, false)) {
    if (auto read = read_chain(env, chain, history); !read) {
      return fail(fmt::format("its chain file {} cannot be read: {}", kChainFile, read.error()));
    }
  }
  for (const auto& [sequence, name] : generations) {
    // Files count even when the chain does not name them. With a chain ending at 3 and a file
    // numbered 0005, the next generation gets 6.
    history.last_sequence = std::max(history.last_sequence, sequence);
    auto doc = read_xml(env, (folder / name).string());
    if (!doc) return fail(fmt::format("its generation {} cannot be read: {}", name, doc.error()));
    // One unreadable or foreign generation fails the whole read; comparing against a history with
    // a gap could mark a known file as "original".
    if (!doc->is(kHashListNs, "hashlist")) {
      return fail(fmt::format("its generation {} is not an ASC MHL hash list", name));
    }
    read_generation(*doc, history);
  }
  return history;
}

// ---- the listed files ----

// Why `path` cannot be listed as written, or nothing.
std::optional<std::string> unlistable(std::string_view path) {
  // This check looks at the text alone; links are followed and judged in record_for. The reasons
  // carry no full stop, since write_media_hash_list ends the sentence.
  if (path.empty()) return "a listed file has an empty path";
  if (os::has_nul(path) || !os::utf8::is_valid(path)) {
    return fmt::format("\"{}\" is not a valid file name", os::utf8::to_lossy(path));
  }
  if (has_control_character(path)) {
    return fmt::format("\"{}\" contains a control character, which a hash list cannot hold",
                       printable(path));
  }
  if (path.front() == '/') {
    return fmt::format("\"{}\" is not inside the folder (paths are relative to it)", path);
  }
  std::size_t start = 0;
  bool first = true;
  // Goes through the path one component at a time. For the last one `slash` is npos and substr
  // cuts the huge length down to what is left. Doubled and trailing slashes both show up as an
  // empty part, so "a//b" and "a/" are refused.
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") return fmt::format("\"{}\" leads outside the folder", path);
    if (part.empty() || part == ".") {
      return fmt::format("\"{}\" is not a plain path below the folder", path);
    }
    // Applies to the first component alone: "ascmhl/x" is refused, while "clips/ascmhl/x" may be
    // listed.
    if (first && part == kHistoryFolder) {
      return fmt::format("\"{}\" lies in the hash list's own folder", path);
    }
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

struct Record {
  std::string path;
  std::uint64_t size = 0;
  std::time_t modified = 0;
  std::string md5;
  std::string xxh64;
  // Set when this call read the file's bytes itself, and left false when the download's digests
  // were taken over; write_generation counts these.
  bool hashed = false;
};

// Widens the seconds before multiplying and drops what is below a millisecond: 5 s and 1,999,999
// ns give 5001. A recorded time must be cut the same way to compare equal.
std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

Result<Record> record_for(os::Env& env, const fs::path& root, const ListedFile& file) {
  if (auto why = unlistable(file.path)) return fail(*why);
  std::error_code ec;
  // Resolves every link and fails when the file is missing. `root` must already be canonical, or
  // the comparison below would set a resolved path against an unresolved one.
  const fs::path real = fs::canonical(root / file.path, ec);
  if (ec) return fail(fmt::format("\"{}\" cannot be found ({})", file.path, ec.message()));
  // Compares whole components, so "/m/card2/a" does not pass as being inside "/m/card". There the
  // relative path is "../card2/a", which starts with ".." and is refused.
  const fs::path inside = real.lexically_relative(root);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") {
    return fail(fmt::format("\"{}\" leads outside the folder through a link", file.path));
  }
  auto st = env.stat(real.string(), true);
  if (!st) {
    return fail(fmt::format("\"{}\" cannot be read ({})", file.path, os::errno_text(st.error())));
  }
  if (!S_ISREG(st->st_mode)) return fail(fmt::format("\"{}\" is not a regular file", file.path));

  Record r{.path = file.path,
           .size = static_cast<std::uint64_t>(st->st_size),
           .modified = st->st_mtim.tv_sec};
  // The download's digests describe these bytes only while the file is as the download left it.
  const bool as_downloaded =
      file.size == r.size && (!file.mtime_ms || *file.mtime_ms == mtime_ms(*st));
  // Both digests are needed to skip the hashing; with one of them missing, both are computed. An
  // entry without a size does not get here either, because an empty optional is unequal to any
  // size, whereas a missing mtime is let through.
  if (as_downloaded && file.md5 && file.xxh64) {
    r.md5 = lower(*file.md5);
    r.xxh64 = lower(*file.xxh64);
    return r;
  }
  auto digests = host::hash_file(env, real.string());
  if (!digests)
    return fail(fmt::format("\"{}\" cannot be hashed ({})", file.path, digests.error()));
  // The size from stat goes into the list next to the digests, so a file that grew or shrank in
  // between is refused; otherwise the record would mix two states of it.
  if (digests->size != r.size) {
    return fail(fmt::format("\"{}\" changed while it was being hashed", file.path));
  }
  r.md5 = std::move(digests->md5);
  r.xxh64 = std::move(digests->xxh64);
  r.hashed = true;
  return r;
}

// ---- writing ----

std::string_view action_for(const History& history, const std::string& path, std::string_view kind,
                            const std::string& value) {
  // Compares with the latest digest of the same path and kind. A new path, or a known path without
  // this kind, is "original"; an equal value is "verified", a different one "failed". The
  // comparison is by exact text, so `value` must be in lower case.
  const auto p = history.digests.find(path);
  if (p == history.digests.end()) return "original";
  const auto k = p->second.find(kind);
  if (k == p->second.end()) return "original";
  return k->second == value ? "verified" : "failed";
}

// Returns the document as text and appends to `failed` each path whose digest differs from the
// history. Such a file is still listed, with its new digest, so the mismatch becomes part of the
// record.
std::string generation_xml(const Creator& creator, const std::string& hostname,
                           const std::string& created, const std::vector<Record>& records,
                           const History& history, std::vector<std::string>& failed) {
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += fmt::format("<hashlist version=\"2.0\" xmlns=\"{}\">\n", kHashListNs);
  x += "  <creatorinfo>\n";
  x += fmt::format("    <creationdate>{}</creationdate>\n", created);
  x += fmt::format("    <hostname>{}</hostname>\n", xml_escape(hostname, false));
  x += fmt::format("    <tool version=\"{}\">{}</tool>\n", xml_escape(creator.version, true),
                   xml_escape(creator.tool, false));
  x += "  </creatorinfo>\n";
  x += "  <processinfo>\n";
  x += "    <process>in-place</process>\n";
  x += "    <ignore>\n";
  for (std::string_view pattern : kIgnorePatterns) {
    x += fmt::format("      <pattern>{}</pattern>\n", pattern);
  }
  x += "    </ignore>\n";
  x += "  </processinfo>\n";
  x += "  <hashes>\n";
  for (const Record& r : records) {
    x += "    <hash>\n";
    x += fmt::format("      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n", r.size,
                     utc_date(r.modified), xml_escape(r.path, false));
    // Collected over both digests so that a file with two mismatches is named once in `failed`.
    bool any_failed = false;
    // The schema orders the digest kinds: md5 comes before xxh64.
    const std::array<std::pair<std::string_view, const std::string*>, 2> digests = {
        {{"md5", &r.md5}, {"xxh64", &r.xxh64}}};
    for (const auto& [kind, value] : digests) {
      const std::string_view action = action_for(history, r.path, kind, *value);
      any_failed = any_failed || action == "failed";
      x += fmt::format("      <{0} action=\"{1}\" hashdate=\"{2}\">{3}</{0}>\n", kind, action,
                       created, *value);
    }
    if (any_failed) failed.push_back(r.path);
    x += "    </hash>\n";
  }
  x += "  </hashes>\n";
  x += "</hashlist>\n";
  return x;
}

// Builds the complete chain, old entries first and in the order they were read, since put_in_place
// replaces the file as a whole.
std::string chain_xml(const std::vector<ChainEntry>& entries) {
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += fmt::format("<ascmhldirectory xmlns=\"{}\">\n", kChainNs);
  for (const ChainEntry& e : entries) {
    x += e.sequence ? fmt::format("  <hashlist sequencenr=\"{}\">\n", *e.sequence)
                    : std::string("  <hashlist>\n");
    x += fmt::format("    <path>{}</path>\n", xml_escape(e.path, false));
    std::string attributes;
    for (const auto& [key, value] : e.c4_attributes) {
      // Attributes from another namespace than none would need their prefix; the format defines
      // none for this element.
      if (key.find(' ') != std::string::npos) continue;
      attributes += fmt::format(" {}=\"{}\"", key, xml_escape(value, true));
    }
    x += fmt::format("    <c4{}>{}</c4>\n", attributes, xml_escape(e.c4, false));
    x += "  </hashlist>\n";
  }
  x += "</ascmhldirectory>\n";
  return x;
}

// Writes `content` to `target` through a flushed "<target>.tmp" renamed over it. Unlike
// os::replace_file it never removes `target` to make room: when the rename is refused, the
// previous chain stays as it was. The caller flushes the folder.
Result<void> put_in_place(os::Env& env, const std::string& target, std::string_view content) {
  const std::string tmp = target + ".tmp";
  // The temporary file is unlinked on failure so that no half-written copy stays in the history
  // folder.
  if (auto written = os::write_fresh_file(env, tmp, content, 0644, true); !written) {
    (void)env.unlink(tmp);
    return written;
  }
  if (auto renamed = env.rename(tmp, target); !renamed) {
    (void)env.unlink(tmp);
    return fail(os::errno_text(renamed.error()));
  }
  return {};
}

std::string machine_name() {
  // The buffer starts as zeros and its last byte is withheld from gethostname, so the name is
  // terminated even when it had to be cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Creates `dir` (one level) unless it is there; refuses anything but a real folder in its place,
// so the history is never written through a link to somewhere else.
Result<void> ensure_history_folder(os::Env& env, const fs::path& dir) {
  if (auto st = env.stat(dir.string(), false)) {
    if (S_ISDIR(st->st_mode)) return {};
    return fail(fmt::format("\"{}\" in the folder is not a folder of its own", kHistoryFolder));
  }
  // Another process may create the folder between the check above and this call, so EEXIST is not
  // an error.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(fmt::format("the folder \"{}\" cannot be created ({})", kHistoryFolder,
                            os::errno_text(errno)));
  }
  // The new folder survives a power cut together with the files written into it.
  return os::flush_directory(env, dir.parent_path().string());
}

}  // namespace

std::string c4_id(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  constexpr std::size_t kDigits = 88;  // 58^88 > 2^512
  host::Sha512 sha;
  sha.update(bytes);
  const std::string raw = sha.raw();
  std::vector<unsigned char> number(raw.begin(), raw.end());
  // Starts as 88 times "1", the digit for zero, so every ID has the same length of 90 characters
  // with its "c4" prefix.
  std::string digits(kDigits, kAlphabet[0]);
  // Long division of the big-endian number by 58, one base-58 digit per pass, last digit first.
  for (std::size_t slot = kDigits; slot-- > 0;) {
    unsigned remainder = 0;
    for (unsigned char& byte : number) {
      // `remainder` is at most 57, so `current` is at most 57 * 256 + 255 = 14847, and divided by
      // 58 that is 255: the quotient fits the byte it replaces.
      const unsigned current = (remainder << 8) | byte;
      byte = static_cast<unsigned char>(current / 58);
      remainder = current % 58;
    }
    digits[slot] = kAlphabet[remainder];
  }
  return "c4" + digits;
}

// Checks the shape of the whole list before any file is touched. The first bad entry ends it,
// counted from 1 in the message. Whether the paths are acceptable is left to unlistable.
Result<std::vector<ListedFile>> parse_listed_files(const json& files) {
  if (!files.is_array()) return fail("the files must be given as a list");
  if (files.empty()) return fail("there are no files to list");
  std::vector<ListedFile> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json& f = files[i];
    const auto where = [&](std::string_view what) {
      return fail(fmt::format("file {} of the list {}", i + 1, what));
    };
    if (!f.is_object()) return where("is not an object");
    ListedFile listed;
    const auto path = f.find("path");
    if (path == f.end() || !path->is_string()) return where("has no \"path\" text");
    listed.path = path->get<std::string>();
    // A null counts as absent, here and for the mtime and digests below; a value of the wrong type
    // is an error and is not ignored.
    if (const auto s = f.find("size"); s != f.end() && !s->is_null()) {
      if (!s->is_number_unsigned()) return where("has a \"size\" that is not a whole number");
      listed.size = s->get<std::uint64_t>();
    }
    if (const auto m = f.find("mtime"); m != f.end() && !m->is_null()) {
      if (!m->is_number_integer()) return where("has an \"mtime\" that is not whole milliseconds");
      listed.mtime_ms = m->get<std::int64_t>();
    }
    struct Digest {
      const char* key;
      std::size_t digits;
      std::optional<std::string>* slot;
    };
    // The two digests differ just in key, length and destination. `slot` points into `listed`, so
    // the values must be stored before `listed` is moved into the result.
    for (const auto& [key, digits, slot] :
         {Digest{"xxh64", 16, &listed.xxh64}, Digest{"md5", 32, &listed.md5}}) {
      const auto d = f.find(key);
      if (d == f.end() || d->is_null()) continue;
      if (!d->is_string() || !is_hex(d->get<std::string>(), digits)) {
        return where(fmt::format("has an \"{}\" that is not {} hex digits", key, digits));
      }
      *slot = d->get<std::string>();
    }
    out.push_back(std::move(listed));
  }
  return out;
}

// Everything that can fail without a trace comes first: the arguments, then every file's record,
// then the old history. Writing starts after that, with the generation before the chain, so a
// chain does not name a file that is not there.
Result<Written> write_generation(os::Env& env, const std::string& root,
                                 const std::vector<ListedFile>& files, const Creator& creator,
                                 std::chrono::system_clock::time_point now) {
  if (files.empty()) return fail("there are no files to list");
  if (root.empty() || root.front() != '/') return fail("the folder must be given as a full path");
  std::error_code ec;
  // The canonical form is what record_for measures the listed files against, and it also gives the
  // generation its folder name when `root` is a link.
  const fs::path folder = fs::canonical(root, ec);
  if (ec) return fail(fmt::format("the folder cannot be found ({})", ec.message()));
  if (!fs::is_directory(folder, ec)) return fail("the path given for the folder is not a folder");

  // Holds views into `files`, which outlives it. Comparing the plain text is enough to find
  // repeated spellings, because unlistable refuses variants such as "./a" or "a//b".
  std::set<std::string_view> seen;
  for (const ListedFile& f : files) {
    if (!seen.insert(f.path).second) return fail(fmt::format("\"{}\" is listed twice", f.path));
  }

  // Hashing can take long and needs nothing from the history, so it happens before the lock is
  // taken. A single bad file ends the call with nothing written.
  std::vector<Record> records;
  records.reserve(files.size());
  for (const ListedFile& f : files) {
    auto r = record_for(env, folder, f);
    if (!r) return fail(r.error());
    records.push_back(std::move(*r));
  }
  // Sorting by path makes the order in the list independent of the order the caller gave.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.path < b.path; });

  // Held from reading the history until the chain is in place. Released in between, a second batch
  // could read the same last number and overwrite this one's chain entry.
  std::lock_guard lock(g_write_mu);
  const fs::path history_dir = folder / kHistoryFolder;
  History history;
  if (env.stat(history_dir.string(), false)) {
    auto read = read_history(env, history_dir);
    if (!read) return fail("the history already in the folder cannot be extended: " + read.error());
    history = std::move(*read);
  }
  if (auto made = ensure_history_folder(env, history_dir); !made) return fail(made.error());

  const std::time_t created_at = std::chrono::system_clock::to_time_t(now);
  // The dates in the document and the stamp in the file name come from the same `now`, so they
  // agree however long the hashing took.
  const std::string created = utc_date(created_at);
  std::tm utc{};
  gmtime_r(&created_at, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &utc);
  std::string folder_name = printable(folder.filename().string());
  // The file system root has no last component, so it gets a name of its own.
  if (folder_name.empty()) folder_name = "root";
  folder_name = std::string(os::utf8::prefix(folder_name, kMaxFolderNameInFileName));

  // The numbers are read as long long but handed out as int, so the limit is tested before adding
  // one: INT_MAX - 1 can still be followed, INT_MAX cannot.
  if (history.last_sequence >= INT_MAX) return fail("the history has no sequence number left");
  Written written;
  written.sequence = static_cast<int>(history.last_sequence + 1);
  // Four digits are a minimum: 7 becomes "0007" and 12345 stays as it is. A folder name of 200
  // bytes gives 4 + 1 + 200 + 1 + 17 + 5 = 228 bytes, which leaves room for the ".tmp" of
  // put_in_place.
  const std::string name =
      fmt::format("{:04d}_{}_{}Z.mhl", written.sequence, folder_name, std::string(stamp));
  const std::string target = (history_dir / name).string();
  // put_in_place renames over its target, so without this test an existing entry of that name
  // would be replaced.
  if (env.stat(target, false)) return fail(fmt::format("{} is already there", name));

  const std::string hostname =
      printable(creator.hostname.empty() ? machine_name() : creator.hostname);
  const std::string generation =
      generation_xml(creator, hostname, created, records, history, written.failed);
  const std::string dir = history_dir.string();
  if (auto put = put_in_place(env, target, generation); !put) {
    return fail(fmt::format("{} cannot be written ({})", name, put.error()));
  }
  // The generation is on the disk before any chain names it.
  if (auto flushed = os::flush_directory(env, dir); !flushed) {
    (void)env.unlink(target);
    return fail(fmt::format("{} cannot be written ({})", name, flushed.error()));
  }
  // The C4 ID is taken over the very string that was written, so it matches the bytes of the file;
  // the document must not be built a second time for it.
  history.chain.push_back(
      {.sequence = written.sequence, .path = name, .c4 = c4_id(generation), .c4_attributes = {}});
  const std::string chain = (history_dir / kChainFile).string();
  if (auto put = put_in_place(env, chain, chain_xml(history.chain)); !put) {
    // A generation the chain does not name would only puzzle the next reader: take it back.
    (void)env.unlink(target);
    return fail(fmt::format("{} cannot be written ({})", kChainFile, put.error()));
  }
  // Both files are in place by now, so nothing is taken back and the message says so. A later call
  // finds this generation and continues after its number.
  if (auto flushed = os::flush_directory(env, dir); !flushed) {
    return fail(
        fmt::format("the new generation {} is in place, but the folder could not be "
                    "flushed to the disk ({})",
                    name, flushed.error()));
  }
  // Given relative to the folder, not as a full path.
  written.file = fmt::format("{}/{}", kHistoryFolder, name);
  for (const Record& r : records) written.hashed += r.hashed ? 1 : 0;
  return written;
}

}  // namespace mhl

// The list is parsed before anything goes to the file threads, so a malformed call does not take
// up one of them.
Task<CommandResult> write_media_hash_list(FilesContext ctx, std::string root,
                                          nlohmann::json files) {
  auto listed = mhl::parse_listed_files(files);
  if (!listed) co_return fail("Cannot write the media hash list: " + listed.error() + ".");
  // The captures are references into the coroutine's frame. They stay valid because the coroutine
  // is suspended at the co_await until the work is done.
  auto write = [&ctx, &root, &listed]() -> CommandResult {
    // Turns anything thrown on the file thread, such as running out of memory in the XML reader,
    // into an ordinary failed result.
    try {
      // The empty host name makes write_generation ask the system for the machine's name.
      const mhl::Creator creator{.tool = "Vantri", .version = VANTRI_VERSION, .hostname = {}};
      auto written = mhl::write_generation(*ctx.state.env, root, *listed, creator,
                                           std::chrono::system_clock::now());
      if (!written) return fail("Cannot write the media hash list: " + written.error() + ".");
      // Digests that differ from the history do not fail the command: the generation is written,
      // and the caller has to look at "failed" to learn of them.
      return nlohmann::json{{"generation", written->sequence},
                            {"file", written->file},
                            {"hashed", written->hashed},
                            {"failed", written->failed}};
    } catch (const std::exception& e) {
      return fail(std::string("Cannot write the media hash list: ") + e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, write);
}

}  // namespace vantri
