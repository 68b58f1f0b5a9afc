#include "app/dispatcher.h"

#include <exception>
#include <map>

#include "app/arguments.h"
#include "app/commands.h"
#include "commands/detect_run.h"
#include "commands/file_open.h"
#include "commands/page_text_command.h"
#include "commands/redact_command.h"

namespace quorvane::app {
namespace {

using Body = std::function<void(AppState&, Platform&, const Arguments&, Reply&)>;

// Takes a value or sends the failure; `TRY` keeps the bodies flat.
#define TRY(var, expr)                 \
  auto var = (expr);                   \
  if (!var) {                          \
    reply.err(Json(var.error()));      \
    return;                            \
  }

template <typename T>
void answer(Reply& reply, const std::expected<T, std::string>& result) {
  if (result) {
    reply.ok(Json(*result));
  } else {
    reply.err(Json(result.error()));
  }
}

void render_page_command(AppState& state, Platform&, const Arguments& args, Reply& reply) {
  TRY(path, args.path("path"));
  TRY(page_index, args.int32("pageIndex"));
  TRY(scale, args.number("scale"));
  answer(reply, render_page(state, *path, *page_index, *scale));
}

void save_anyway_command(AppState&, Platform&, const Arguments& args, Reply& reply) {
  TRY(saved_path, args.text("savedPath"));
  auto target = save_anyway(*saved_path);
  if (target) {
    reply.ok(Json(target->string()));
  } else {
    reply.err(Json(target.error()));
  }
}

void discard_redacted_command(AppState&, Platform& platform, const Arguments& args, Reply& reply) {
  TRY(saved_path, args.text("savedPath"));
  auto discarded = discard_redacted(*saved_path, [&](const std::filesystem::path& p) { return platform.move_to_trash(p); });
  if (discarded) {
    reply.ok(Json(nullptr));
  } else {
    reply.err(Json(discarded.error()));
  }
}

void ocr_cancel_command(AppState& state, Platform&, const Arguments&, Reply& reply) {
  state.ocr_cancel_flag->store(true, std::memory_order_seq_cst);
  reply.ok(Json(nullptr));
}

void get_build_info_command(AppState&, Platform&, const Arguments&, Reply& reply) { reply.ok(Json(build_info())); }

void load_test_pdf_command(AppState& state, Platform&, const Arguments&, Reply& reply) {
  answer(reply, load_test_pdf(state));
}

void render_test_page_command(AppState& state, Platform&, const Arguments& args, Reply& reply) {
  TRY(page_index, args.int32("pageIndex"));
  TRY(scale, args.number("scale"));
  answer(reply, render_page(state, fixture_pdf_path(), *page_index, *scale));
}

void get_page_text_command(AppState& state, Platform&, const Arguments& args, Reply& reply) {
  TRY(path, args.path("path"));
  TRY(page_index, args.int32("pageIndex"));
  TRY(ocr_pages, args.uint32_list("ocrPagesPending"));
  answer(reply, get_page_text(state, *path, *page_index, *ocr_pages));
}

struct PlatformProgress : ProgressSink {
  Platform& platform;
  explicit PlatformProgress(Platform& p) : platform(p) {}
  void emit(const OcrProgress& progress) override { platform.emit_progress(progress); }
};

void detect_pii_command(AppState& state, Platform& platform, const Arguments& args, Reply& reply) {
  TRY(path, args.path("path"));
  TRY(keywords, args.text_list("keywords"));
  TRY(case_insensitive, args.boolean("caseInsensitive"));
  TRY(ocr_pages, args.uint32_list("ocrPagesPending"));
  TRY(override_cap, args.boolean("overrideCap"));
  PlatformProgress progress(platform);
  answer(reply, detect_pii(state, {*path, *keywords, *case_insensitive, *ocr_pages, *override_cap}, progress));
}

void open_pdf_command(AppState& state, Platform&, const Arguments& args, Reply& reply) {
  TRY(path, args.path("path"));
  TRY(scale, args.number("scale"));
  TRY(flatten_form, args.optional_boolean("flattenForm"));
  TRY(accept_signed_form, args.optional_boolean("acceptSignedForm"));
  auto guard = state.pdfium.lock();
  if (!guard) {
    reply.err(Json(OpenError::message(guard.error())));
    return;
  }
  auto opened = open_pdf(guard->handle(), *path, *flatten_form, *accept_signed_form, *scale);
  if (opened) {
    reply.ok(Json(*opened));
  } else {
    reply.err(Json(opened.error()));
  }
}

void apply_redactions_command(AppState& state, Platform&, const Arguments& args, Reply& reply) {
  TRY(input_path, args.path("inputPath"));
  TRY(output_path, args.path("outputPath"));
  const Json* detections_json = args.find("detections");
  if (detections_json == nullptr) {
    reply.err(Json(args.missing("detections")));
    return;
  }
  auto detections = read_detections(*detections_json);
  if (!detections) {
    reply.err(Json(args.invalid("detections", detections.error())));
    return;
  }
  TRY(ocr_pages, args.uint32_list("ocrPagesPending"));
  TRY(blind_pages, args.optional_uint32_list("pdfiumBlindPages"));
  answer(reply, apply_redactions(state, *input_path, *output_path, *detections, *ocr_pages, *blind_pages));
}

#undef TRY

struct Command {
  Body body;
  bool task;
};

const std::map<std::string, Command, std::less<>>& commands() {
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
  executor.post([this, &command, name, args = std::move(args), reply = std::move(reply)] {
    try {
      command.body(state_, platform_, Arguments(name, args), *reply);
    } catch (const std::exception& e) {
      // An escaping failure has poisoned the PDF lock if it held it.
      reply->err(Json(std::string("internal error in ") + name + ": " + e.what()));
    } catch (...) {
      reply->err(Json(std::string("internal error in ") + name));
    }
  });
  return true;
}

}  // namespace quorvane::app
