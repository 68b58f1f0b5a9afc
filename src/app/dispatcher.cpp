/*
 * Turns a command name plus JSON arguments into exactly one reply, using a fixed table of wrapper
 * functions. Each wrapper reads its arguments, calls the command code and converts the
 * std::expected outcome through answer. dispatch runs the chosen wrapper on the serial or the task
 * executor and always ends with ok or err, even when the wrapper throws. Calls to apply_redactions
 * are counted from acceptance until their reply, and saving() reads that count.
 */
#include "app/dispatcher.h"

#include <exception>
#include <map>
#include <type_traits>
#include <utility>

#include "app/arguments.h"
#include "app/commands.h"
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/page_text_command.h"
#include "commands/redact_command.h"

#include "core/errors.h"

namespace quorvane::app {
namespace {

// A command's reply: its result, or its failure (a text, or the open step's
// tagged record).
using Result = std::expected<Json, Json>;
using Body = std::function<Result(AppState&, Platform&, const Arguments&)>;

// A void success becomes JSON null; otherwise the value or the error is converted to Json, so both
// T and E must convert.
template <typename T, typename E>
Result answer(const std::expected<T, E>& result) {
  if (!result) return std::unexpected(Json(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(*result);
  }
}

// Each argument is read before the command runs, and a bad or missing one ends the call with that
// failure.
Result render_page_command(AppState& state, Platform&, const Arguments& args) {
  const auto path = TRY(args.path("path"));
  const auto page_index = TRY(args.int32("pageIndex"));
  const auto scale = TRY(args.number("scale"));
  return answer(render_page(state, path, page_index, scale));
}

Result save_anyway_command(AppState&, Platform&, const Arguments& args) {
  const auto saved_path = TRY(args.text("savedPath"));
  const auto target = TRY(save_anyway(saved_path));
  return Json(target.string());
}

Result discard_redacted_command(AppState&, Platform& platform, const Arguments& args) {
  const auto saved_path = TRY(args.text("savedPath"));
  // The trash step comes in as a callable, so discard_redacted reaches the desktop only through
  // Platform.
  return answer(
      discard_redacted(saved_path, [&](const std::filesystem::path& p) { return platform.move_to_trash(p); }));
}

// This command runs on the serial executor rather than the task pool, so it is not queued behind a
// running OCR task. It answers at once without waiting for the task to stop.
Result ocr_cancel_command(AppState& state, Platform&, const Arguments&) {
  state.ocr_cancel_flag->store(true, std::memory_order_seq_cst);
  return Json(nullptr);
}

Result get_build_info_command(AppState&, Platform&, const Arguments&) { return Json(build_info()); }

Result load_test_pdf_command(AppState& state, Platform&, const Arguments&) { return answer(load_test_pdf(state)); }

Result render_test_page_command(AppState& state, Platform&, const Arguments& args) {
  const auto page_index = TRY(args.int32("pageIndex"));
  const auto scale = TRY(args.number("scale"));
  // Works like render_page, but always renders the fixture file.
  return answer(render_page(state, fixture_pdf_path(), page_index, scale));
}

Result get_page_text_command(AppState& state, Platform&, const Arguments& args) {
  const auto path = TRY(args.path("path"));
  const auto page_index = TRY(args.int32("pageIndex"));
  const auto ocr_pages = TRY(args.uint32_list("ocrPagesPending"));
  return answer(get_page_text(state, path, page_index, ocr_pages));
}

// Adapts Platform to the ProgressSink that detect_pii reports to. It lives on the stack for that
// one call.
struct PlatformProgress : ProgressSink {
  Platform& platform;
  explicit PlatformProgress(Platform& p) : platform(p) {}
  void emit(const OcrProgress& progress) override { platform.emit_progress(progress); }
};

Result detect_pii_command(AppState& state, Platform& platform, const Arguments& args) {
  auto path = TRY(args.path("path"));
  auto keywords = TRY(args.text_list("keywords"));
  const auto case_insensitive = TRY(args.boolean("caseInsensitive"));
  auto ocr_pages = TRY(args.uint32_list("ocrPagesPending"));
  const auto override_cap = TRY(args.boolean("overrideCap"));
  PlatformProgress progress(platform);
  return answer(detect_pii(
      state, {std::move(path), std::move(keywords), case_insensitive, std::move(ocr_pages), override_cap}, progress));
}

Result open_pdf_command(AppState& state, Platform&, const Arguments& args) {
  const auto path = TRY(args.path("path"));
  const auto scale = TRY(args.number("scale"));
  const auto flatten_form = TRY(args.optional_boolean("flattenForm"));
  const auto accept_signed_form = TRY(args.optional_boolean("acceptSignedForm"));
  // The PDFium guard stays held through the open and the answer. A lock failure is reported before
  // any file is touched.
  auto guard = state.pdfium.lock();
  if (!guard) return std::unexpected(Json(OpenError::message(guard.error())));
  auto opened = open_pdf(guard->handle(), path, flatten_form, accept_signed_form, scale);
  // Only a successful open calls forget; a failed open leaves lifted_caps as it was.
  if (opened) state.lifted_caps.forget();
  return answer(opened);
}

// The findings under `key`; none when it is missing or null and `required` is false.
std::expected<std::vector<Detection>, std::string> findings_argument(const Arguments& args, std::string_view key,
                                                                     bool required) {
  const Json* value = args.find(key);
  if (value == nullptr) {
    if (required) return std::unexpected(args.missing(key));
    return std::vector<Detection>{};
  }
  auto findings = read_detections(*value);
  // A present value that read_detections rejects is an error that names the key, whether or not
  // the key is required.
  if (!findings) return std::unexpected(args.invalid(key, findings.error()));
  return std::move(*findings);
}

// The file text findings under `key`; none when it is missing or null.
std::expected<std::vector<FileTextFinding>, std::string> file_texts_argument(const Arguments& args,
                                                                             std::string_view key) {
  const Json* value = args.find(key);
  if (value == nullptr) return std::vector<FileTextFinding>{};
  auto findings = read_file_text_findings(*value);
  if (!findings) return std::unexpected(args.invalid(key, findings.error()));
  return std::move(*findings);
}

Result apply_redactions_command(AppState& state, Platform&, const Arguments& args) {
  const auto input_path = TRY(args.path("inputPath"));
  const auto output_path = TRY(args.path("outputPath"));
  const auto detections = TRY(findings_argument(args, "detections", true));
  const auto ocr_pages = TRY(args.uint32_list("ocrPagesPending"));
  const auto blind_pages = TRY(args.optional_uint32_list("pdfiumBlindPages"));
  // keptFindings and fileTexts may be absent and then count as empty, while detections must be
  // present.
  const auto kept = TRY(findings_argument(args, "keptFindings", false));
  const auto file_texts = TRY(file_texts_argument(args, "fileTexts"));
  return answer(
      apply_redactions(state, input_path, output_path, detections, ocr_pages, blind_pages, kept, file_texts));
}

struct Command {
  Body body;
  // True sends the wrapper to the task pool; false sends it to the single serial thread.
  bool task;
};

const std::map<std::string, Command, std::less<>>& commands() {
  // This is a function-local static, so it is built once and thread-safely and never changes.
  // Queued jobs can therefore keep references to its entries. Three entries are tasks.
  static const std::map<std::string, Command, std::less<>> table = {
      {"open_pdf", {open_pdf_command, false}},
      {"render_page", {render_page_command, false}},
      {"get_page_text", {get_page_text_command, true}},
      {"detect_pii", {detect_pii_command, true}},
      {"apply_redactions", {apply_redactions_command, true}},
      {"save_anyway", {save_anyway_command, false}},
      {"discard_redacted", {discard_redacted_command, false}},
      {"ocr_cancel", {ocr_cancel_command, false}},
      {"get_build_info", {get_build_info_command, false}},
      {"load_test_pdf", {load_test_pdf_command, false}},
      {"render_test_page", {render_test_page_command, false}},
  };
  return table;
}

}  // namespace

bool Dispatcher::dispatch(const std::string& name, Json args, std::shared_ptr<Reply> reply) {
  auto it = commands().find(name);
  if (it == commands().end()) return false;
  const Command& command = it->second;
  Executor& executor = command.task ? tasks_ : serial_;
  const bool save = name == "apply_redactions";
  // The count is raised before posting, so saving() is already true while the save waits in the
  // queue.
  if (save) saves_running_.fetch_add(1);
  // The Command is captured by reference, which is valid because the table is static. The name and
  // arguments are copied or moved in, and the Dispatcher itself must outlive every job.
  executor.post([this, &command, save, name, args = std::move(args), reply = std::move(reply)] {
    // Counted until the reply is on its way, whichever way the body ends.
    struct Done {
      std::atomic<int>* running;
      ~Done() {
        if (running != nullptr) running->fetch_sub(1);
      }
    } done{save ? &saves_running_ : nullptr};
    try {
      Result result = command.body(state_, platform_, Arguments(name, args));
      if (result) {
        reply->ok(std::move(*result));
      } else {
        reply->err(std::move(result.error()));
      }
    } catch (const std::exception& e) {
      // An escaping failure has poisoned the PDF lock if it held it.
      reply->err(Json(std::string("internal error in ") + name + ": " + e.what()));
    } catch (...) {
      // Exceptions not derived from std::exception carry no text, so only the command name is
      // reported.
      reply->err(Json(std::string("internal error in ") + name));
    }
  });
  return true;
}

}  // namespace quorvane::app
