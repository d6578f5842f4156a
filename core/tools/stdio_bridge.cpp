/*
 * Reads requests line by line, hands them to the command table and writes answers and events to
 * one stream. serve() answers malformed lines itself; for the rest it passes dispatch() a callback
 * that writes the answer and then lowers the in-flight count. Answers and events share one
 * LineWriter, whose lock keeps lines whole. At end of input the count must reach zero and the
 * runtime must stop before the bridge is destroyed.
 */
#include "core/tools/stdio_bridge.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/commands/app_state.h"
#include "core/commands/command_table.h"
#include "core/host/app_handle.h"
#include "core/host/json_nesting.h"
#include "core/host/os/text.h"
#include "core/host/runtime.h"

namespace vantri {

namespace {

// Writes whole lines; events and answers from many tasks never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  // Members are written in the documented order ("id" first, "event" before "payload").
  void answer(const nlohmann::json& id, std::string_view kind, const nlohmann::json& value) {
    // The kind is inserted without escaping, so it must be a plain word such as "ok" or "error";
    // id and value are serialised as JSON.
    write(fmt::format("{{\"id\":{},\"{}\":{}}}", os::json_text(id), kind, os::json_text(value)));
  }
  void event(std::string_view name, const nlohmann::ordered_json& payload) {
    write(fmt::format("{{\"event\":{},\"payload\":{}}}", os::json_text(nlohmann::json(name)),
                      os::json_text(payload)));
  }

 private:
  void write(std::string text) {
    // The newline joins the text before the single write, and the flush lets a reader on a pipe
    // see each line at once.
    text += '\n';
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }

  std::mutex mu_;
  std::FILE* out_;
};

class StdioApp final : public AppHandle {
 public:
  explicit StdioApp(LineWriter& writer) : writer_(writer) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    writer_.event(event, payload);
  }
  Result<std::filesystem::path> app_data_dir() const override { return resolve_app_data_dir(); }

 private:
  LineWriter& writer_;
};

// Counts commands in flight so that the end of input can wait for them.
class InFlight {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    // Each done() needs an earlier add(): the count is unsigned, and dropping below zero would
    // wrap it and leave wait_idle() blocked.
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

bool read_line(std::FILE* in, std::string& line) {
  line.clear();
  // An int, because a char could not tell the byte 0xff from EOF. A last line without a newline is
  // still returned, and an empty line returns true, so false means the input has ended.
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

}  // namespace

struct StdioBridge::Parts {
  Parts(std::FILE* out, asio::any_io_executor executor)
      : writer(out), app(writer), ctx{state, app, std::move(executor)} {}

  // The order of members matters: app keeps a reference to writer, and ctx is built from state and
  // app, so each comes after what it uses.
  LineWriter writer;
  StdioApp app;
  AppState state;
  InFlight in_flight;
  AppContext ctx;
};

StdioBridge::StdioBridge(std::FILE* out, asio::any_io_executor executor)
    : parts_(std::make_unique<Parts>(out, std::move(executor))) {}

StdioBridge::~StdioBridge() = default;

void StdioBridge::serve(std::string_view line) {
  LineWriter& writer = parts_->writer;
  InFlight& in_flight = parts_->in_flight;
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // Refused before parsing: a deeper request could not even be copied (see json_nesting.h).
  if (json_text_depth(line, kMaxRequestNesting) > kMaxRequestNesting) {
    writer.answer(nullptr, "error",
                  fmt::format("Invalid request: nested deeper than {} levels", kMaxRequestNesting));
    return;
  }
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    writer.answer(nullptr, "error", "Invalid request: not a JSON object");
    return;
  }
  // Taken before the command name is checked, so that later errors carry it; a request without an
  // id is answered with null.
  nlohmann::json id = request.contains("id") ? std::move(request["id"]) : nlohmann::json();
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    writer.answer(id, "error", "Invalid request: missing command name \"cmd\"");
    return;
  }
  std::string name = cmd->get<std::string>();
  nlohmann::json args =
      request.contains("args") ? std::move(request["args"]) : nlohmann::json::object();
  // Counted before dispatch(), so that an answer arriving before it returns finds the count
  // already raised.
  in_flight.add();
  // The id is copied because the callback can outlive this call; writer and in_flight are
  // references into parts_, which must outlive the callback.
  bool handled =
      dispatch(parts_->ctx, name, std::move(args), [&writer, &in_flight, id](CommandResult result) {
        if (result) {
          writer.answer(id, "ok", *result);
        } else {
          writer.answer(id, "error", result.error());
        }
        // Lowered only after the answer is written, so wait_idle() does not return ahead of the
        // output.
        in_flight.done();
      });
  if (!handled) {
    writer.answer(id, "error", "Command " + name + " not found");
    in_flight.done();
  }
}

void StdioBridge::wait_idle() {
  parts_->in_flight.wait_idle();
}

int run_stdio_bridge(std::FILE* in, std::FILE* out) {
  Runtime runtime;
  // Declared after the runtime, the bridge is destroyed first, which is why stop() is called
  // explicitly below.
  StdioBridge bridge(out, runtime.executor());
  std::string line;
  while (read_line(in, line)) bridge.serve(line);
  bridge.wait_idle();
  // Tasks that commands left running still use the bridge's state: stop them while it exists.
  runtime.stop();
  return 0;
}

}  // namespace vantri
