#include "commands/file_open.h"

#include "clean/form_flatten.h"
#include "commands/guards.h"
#include "core/diagnostics.h"
#include "core/errors.h"
#include "ocr/ocr_decision.h"
#include "pdfium/matcher.h"
#include "pdfium/page_workers.h"
#include "pdfium/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr float kInkProbeScale = 50.0f / 72.0f;
constexpr float kOcrProbeScale = 150.0f / 72.0f;
constexpr std::uint64_t kFewTextChars = 20;
constexpr std::uint64_t kScannedOcrChars = 50;
constexpr float kScannedOcrRatio = 1.6f;

std::string system_error_text(int error) { return std::generic_category().message(error); }

OpenError message(std::string text) { return OpenError::message(std::move(text)); }

// Closes the descriptor on every path.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Steps that need no PDF library: the file exists, is a regular file within
// the size limit, and starts with the PDF header.
std::optional<OpenError> check_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return message("File not found.");
    if (error == EACCES || error == EPERM) return message("Permission denied — the app can't read this file.");
    return message("Couldn't open file: " + system_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) return message("This isn't a regular file.");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxOpenFileBytes) {
    return message("This file is too large for v1 (" + decimal_text(static_cast<double>(size) / 1048576.0, 1) +
                   " MB). The current limit is 200 MB.");
  }

  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return message("Couldn't open file: " + system_error_text(errno));
  char header[5];
  const ssize_t got = ::read(file.fd, header, sizeof header);
  if (got < 0) return message("Couldn't read file: " + system_error_text(errno));
  if (got < 5 || std::memcmp(header, "%PDF-", 5) != 0) return message("This file is not a PDF.");
  return std::nullopt;
}

std::expected<pdfium::LoadedDocument, OpenError> load_for_open(const fs::path& path) {
  const auto& pdf = pdfium::api();
  pdfium::Document document(pdf.FPDF_LoadDocument(path.c_str(), nullptr));
  if (!document) {
    switch (pdf.FPDF_GetLastError()) {
      case FPDF_ERR_PASSWORD:
      case FPDF_ERR_SECURITY:
        return std::unexpected(message("This PDF is password-protected — not supported in v1."));
      case FPDF_ERR_FORMAT:
        return std::unexpected(message("This file is corrupted or not a valid PDF."));
      default:
        return std::unexpected(message("Couldn't open PDF: " + pdfium::last_error_text()));
    }
  }
  pdfium::LoadedDocument loaded{std::move(document), nullptr};
  loaded.form = std::make_unique<pdfium::FormEnvironment>(loaded.get());
  return loaded;
}

bool is_garbage(char32_t c) { return c < 0x20 || c == 0xFF || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF); }

// Over the text layers of all pages (read_page_texts).
float garbage_text_rate(const std::vector<PageTextLayer>& pages) {
  std::uint64_t total = 0;
  std::uint64_t garbage = 0;
  for (const PageTextLayer& page : pages) {
    for (char32_t c : page.text) {
      if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20) continue;
      ++total;
      if (is_garbage(c)) ++garbage;
    }
  }
  return total == 0 ? 0.0f : static_cast<float>(garbage) / static_cast<float>(total);
}

// One page as the open step reads it, from one load of the page and of its
// text page: the compatibility rule and the text layer.
struct OpenedPage {
  bool unreadable_text = false;
  PageTextLayer layer;  // `loaded` tells whether PDFium could load the page
};

OpenedPage read_opened_page(FPDF_DOCUMENT document, int index) {
  OpenedPage read;
  auto page = pdfium::load_page(document, index);
  if (!page) return read;
  const pdfium::TextPage text_page(pdfium::api().FPDFText_LoadPage(page->get()));
  read.unreadable_text = page_has_unreadable_text(page->get(), text_page.get());
  read.layer = page_text_layer(page->get(), text_page.get());
  return read;
}

// Every page, read by the page readers from `source`.
std::vector<OpenedPage> read_opened_pages(FPDF_DOCUMENT document, const pdfium::DocumentSource& source,
                                          int page_count) {
  auto pages = pdfium::read_pages<OpenedPage>(
      document, source, page_count, [](FPDF_DOCUMENT copy, int index) -> std::expected<OpenedPage, std::string> {
        return read_opened_page(copy, index);
      });
  return std::move(pages).value();  // no page read fails
}

std::uint64_t page0_text_chars(FPDF_DOCUMENT document) {
  const auto& pdf = pdfium::api();
  pdfium::Page page(pdf.FPDF_LoadPage(document, 0));
  if (!page) return 0;
  pdfium::TextPage text_page(pdf.FPDFText_LoadPage(page.get()));
  if (!text_page) return 0;
  return whole_page_text(text_page.get()).size();
}

std::uint64_t utf8_scalar_count(std::string_view text) {
  std::uint64_t count = 0;
  for (char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string page_list_text(const std::vector<std::uint32_t>& pages) {
  std::string out = "[";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(pages[i]);
  }
  return out + "]";
}

bool looks_scanned(std::uint64_t pdf_chars, std::uint64_t ocr_chars) {
  if (pdf_chars < kFewTextChars) return ocr_chars >= kScannedOcrChars;
  return static_cast<float>(ocr_chars) >= kScannedOcrRatio * static_cast<float>(pdf_chars);
}

// Page 0 reads as a scan by OCR: it and the other pages that, like a scan,
// hold a picture covering most of them. A text page behind a picture cover
// keeps its text layer.
std::vector<std::uint32_t> pages_scanned_like_page0(FPDF_DOCUMENT document, int page_count) {
  std::vector<std::uint32_t> pages{0};
  for (int index = 1; index < page_count; ++index) {
    auto page = pdfium::load_page(document, index);
    if (page && holds_page_picture(page->get())) pages.push_back(static_cast<std::uint32_t>(index));
  }
  return pages;
}

std::string display_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string file_name_of(const fs::path& path) {
  const std::string name = path.filename().native();
  if (!name.empty() && is_valid_utf8(name)) return name;
  return display_text(path);
}

// The private folder for flattened copies: created 0700 when missing; an
// existing one must be a real directory of this user, and loses any group
// or other permissions.
std::expected<void, std::string> prepare_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(std::string("not a private directory of this user"));
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

// Writes `bytes` to the new file `file`, readable by this user only; an
// existing file or link of that name is left alone. The failure is the
// system's error number; nothing of the file is left then.
int write_private_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  FileDescriptor out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t wrote = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (wrote >= 0) {
      done += static_cast<size_t>(wrote);
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (::close(out.fd) != 0 && error == 0) error = errno;
  out.fd = -1;
  if (error != 0) ::unlink(file.c_str());
  return error;
}

// The name of the next flattened copy: the stem of the user's file (cut so
// the whole name fits in one path component), the process id and a number
// that no earlier open of this process used.
std::string flattened_copy_name(const fs::path& path) {
  static std::atomic<std::uint64_t> opens{0};
  const std::string stem = path.filename().stem().native();
  const std::string suffix = ".flat." + std::to_string(::getpid()) + "-" + std::to_string(opens++) + ".pdf";
  return std::string(text::utf8_prefix(is_valid_utf8(stem) ? stem : "flattened", NAME_MAX - suffix.size())) + suffix;
}

// The copy the document on screen was opened from; every other copy this
// process wrote is gone.
std::mutex flattened_copies_mutex;
std::vector<fs::path> flattened_copies;

void keep_only_flattened_copy(const std::optional<fs::path>& current) {
  std::lock_guard lock(flattened_copies_mutex);
  for (const fs::path& copy : flattened_copies) {
    if (copy != current) ::unlink(copy.c_str());
  }
  flattened_copies.clear();
  if (current) flattened_copies.push_back(*current);
}

}  // namespace

Page0TextCounts compute_page0_text_char_counts(const fs::path& path, FPDF_DOCUMENT document,
                                               const std::vector<std::uint32_t>& marked,
                                               const PageRecognizer& recognize, RecognitionMemo* memo) {
  Page0TextCounts counts;
  counts.pdf_chars = page0_text_chars(document);
  const std::string suffix = marked.empty() ? "" : " (other-trigger-fired pages=" + page_list_text(marked) + ")";
  // Page 0 as remembered for the file's bytes, or rendered and recognized.
  std::optional<DocumentDigest> source;
  std::optional<Digest128> key;
  std::optional<OcrResult> words;
  if (memo != nullptr) {
    if (auto digest = memo->digest_file(path)) source = std::move(*digest);
  }
  if (source) {
    key = memo->key_of(PageRenderKey{source->digest, 0, clamp_render_scale(kOcrProbeScale), render_flags()});
    if (std::optional<std::vector<OcrWord>> known = memo->find_rendered(*key)) words = std::move(*known);
  }
  if (!words) {
    auto raster = render_page_rgba(path, 0, kOcrProbeScale);
    if (!raster) {
      counts.status = "render_failed: " + raster.error() + suffix;
      return counts;
    }
    words = recognize(page_raster_from(std::move(*raster)));
    if (*words && key && source->still_current()) memo->remember_rendered(*key, **words);
  }
  if (*words) {
    for (const OcrWord& word : **words) counts.ocr_chars += utf8_scalar_count(word.text);
    counts.status =
        "vision_ok: " + std::to_string((*words)->size()) + " words, " + std::to_string(counts.ocr_chars) + " chars";
  } else {
    counts.status = "vision_err: " + words->error().message();
  }
  counts.status += suffix;
  return counts;
}

std::expected<MemoryDocument, OpenError> flatten_into_memory(const PdfiumHandle&, const fs::path& path) {
  auto flattened = flatten_form_in_place(path);
  if (!flattened) return std::unexpected(OpenError::flatten_failed(flattened.error().message()));
  MemoryDocument copy{.bytes = std::move(*flattened), .document = nullptr};
  copy.document.reset(pdfium::api().FPDF_LoadMemDocument64(copy.bytes.data(), copy.bytes.size(), nullptr));
  if (!copy.document) {
    return std::unexpected(OpenError::flatten_failed("re-open after flatten: " + pdfium::last_error_text()));
  }
  return copy;
}

std::expected<fs::path, OpenError> write_flattened_copy(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  const fs::path folder = (ec ? fs::path("/tmp") : temp) / kFlattenedFolderName;
  if (auto ready = prepare_private_folder(folder); !ready) {
    return std::unexpected(
        OpenError::flatten_failed("couldn't create temp dir " + display_text(folder) + ": " + ready.error()));
  }
  // The stem is one path component of the user's file name, so the copy
  // always lands inside the folder. A name left by an earlier process of
  // the same id is skipped, never overwritten.
  for (int attempt = 0;; ++attempt) {
    const fs::path file = folder / flattened_copy_name(path);
    const int error = write_private_file(file, bytes);
    if (error == 0) return file;
    if (error != EEXIST || attempt == 100) {
      return std::unexpected(OpenError::flatten_failed("couldn't write flattened temp at " + display_text(file) + ": " +
                                                       system_error_text(error)));
    }
  }
}

void remove_flattened_copies() { keep_only_flattened_copy(std::nullopt); }

namespace {

// The open flow; `copy_path` names the flattened copy once one is written.
std::expected<OpenedPdf, OpenError> open_document(const PdfiumHandle& pdfium, const fs::path& path,
                                                  std::optional<bool> flatten_form,
                                                  std::optional<bool> accept_signed_form, float scale,
                                                  const PageRecognizer& recognize, RecognitionMemo* memo,
                                                  std::optional<fs::path>& copy_path) {
  const auto& pdf = pdfium::api();
  if (auto refused = check_file(path)) return std::unexpected(*refused);

  auto loaded = TRY(load_for_open(path));
  pdfium::LoadedDocument& original = loaded;
  // The form environment goes before its document.
  const auto close_original = [&original] {
    original.form.reset();
    original.document.reset();
  };

  bool flatten = false;
  switch (classify_acroform(original.get(), original.form_handle())) {
    case AcroFormKind::None:
      break;
    case AcroFormKind::Fillable:
      if (flatten_form != true) return std::unexpected(OpenError::fillable_form());
      flatten = true;
      break;
    case AcroFormKind::Signed:
      if (accept_signed_form != true || flatten_form != true) return std::unexpected(OpenError::signed_form());
      flatten = true;
      break;
    case AcroFormKind::Xfa:
      return std::unexpected(OpenError::xfa_form());
  }

  std::optional<MemoryDocument> copy;
  if (flatten) {
    close_original();
    auto flattened = TRY(flatten_into_memory(pdfium, path));
    copy = std::move(flattened);
  }
  FPDF_DOCUMENT document = copy ? copy->document.get() : original.get();

  // Where each page reader loads its own copy of the document from.
  pdfium::DocumentSource source{.path = path, .bytes = {}};
  if (copy) source.bytes = copy->bytes;

  const int page_count = pdf.FPDF_GetPageCount(document);
  if (page_count <= 0) return std::unexpected(message("This PDF has no pages."));
  // Each page is read once, for the compatibility check and the measures.
  std::vector<OpenedPage> pages = read_opened_pages(document, source, page_count);
  std::vector<bool> unreadable_pages;
  for (const OpenedPage& page : pages) {
    if (!page.layer.loaded) break;
    unreadable_pages.push_back(page.unreadable_text);
  }
  if (auto refusal = compatibility_refusal(document, unreadable_pages)) {
    return std::unexpected(message(std::move(*refusal)));
  }
  // Only a document that will be worked on gets a copy on disk.
  if (copy) {
    auto written = TRY(write_flattened_copy(path, copy->bytes));
    copy_path = std::move(written);
  }

  OpenedPdf opened;
  opened.page_count = static_cast<std::uint64_t>(page_count);
  // The garbage rate and the OCR decision look at the same text.
  std::vector<PageTextLayer> page_texts;
  page_texts.reserve(pages.size());
  for (OpenedPage& page : pages) page_texts.push_back(std::move(page.layer));
  opened.garbage_text_rate = garbage_text_rate(page_texts);

  // Measured on the user's file, also when a flattened copy is kept. The
  // rasters go before the OCR probe renders page 0 again: on a page as large
  // as the format allows, each is as large as a render may be.
  {
    const auto displayed = render_page_rgba(path, 0, kInkProbeScale);
    const auto text_and_pictures = render_page_text_and_pictures(path, 0, kInkProbeScale);
    const std::optional<Page0Rasters> rasters =
        displayed && text_and_pictures ? std::optional(Page0Rasters{*displayed, *text_and_pictures}) : std::nullopt;
    if (rasters) {
      pdfium::Page page0(pdf.FPDF_LoadPage(document, 0));
      if (page0) opened.page0_hidden_ink_rate = hidden_ink_rate(page0.get(), rasters->text_and_pictures);
    }
    OcrPageLists lists = pages_needing_ocr(document, rasters ? &*rasters : nullptr, page_texts,
                                           scan_renderer_for(path, kInkProbeScale));
    opened.ocr_pages_pending = std::move(lists.ocr_pages);
    opened.ocr_write_test_pages = std::move(lists.write_test_pages);
  }

  const Page0TextCounts probe =
      compute_page0_text_char_counts(path, document, opened.ocr_pages_pending, recognize, memo);
  opened.page0_ocr_text_chars = probe.ocr_chars;
  opened.page0_pdf_text_chars = probe.pdf_chars;
  opened.ocr_diag_status = probe.status;
  if (opened.ocr_pages_pending.empty() && looks_scanned(probe.pdf_chars, probe.ocr_chars)) {
    opened.ocr_pages_pending = pages_scanned_like_page0(document, page_count);
  }

  copy.reset();
  close_original();
  // The preview shows the document the user works on: the marks of its
  // findings are placed on the flattened copy's text.
  auto preview = render_page_bytes(copy_path ? *copy_path : path, 0, scale);
  if (!preview) return std::unexpected(message(preview.error()));

  opened.file_name = file_name_of(path);
  opened.first_page_png_base64 = base64_encode(preview->png);
  opened.width_pt = preview->pt_width;
  opened.height_pt = preview->pt_height;
  opened.px_width = preview->px_width;
  opened.px_height = preview->px_height;
  opened.scale = preview->scale;
  opened.scale_used = preview->scale_used;
  opened.geometry = preview->geometry;
  if (copy_path) opened.flattened_path = display_text(*copy_path);
  return opened;
}

}  // namespace

std::expected<OpenedPdf, OpenError> open_pdf(const PdfiumHandle& pdfium, const fs::path& path,
                                             std::optional<bool> flatten_form, std::optional<bool> accept_signed_form,
                                             float scale) {
  return open_pdf(pdfium, path, flatten_form, accept_signed_form, scale, ocr_page_sync,
                  &RecognitionMemo::process_wide());
}

std::expected<OpenedPdf, OpenError> open_pdf(const PdfiumHandle& pdfium, const fs::path& path,
                                             std::optional<bool> flatten_form, std::optional<bool> accept_signed_form,
                                             float scale, const PageRecognizer& recognize, RecognitionMemo* memo) {
  std::optional<fs::path> copy_path;
  auto opened = open_document(pdfium, path, flatten_form, accept_signed_form, scale, recognize, memo, copy_path);
  if (!opened) {
    // The document on screen stays, and so does its copy; this one is nobody's.
    if (copy_path) ::unlink(copy_path->c_str());
    return opened;
  }
  keep_only_flattened_copy(copy_path);
  return opened;
}

void to_json(Json& json, const OpenedPdf& opened) {
  json = Json::object();
  json["file_name"] = opened.file_name;
  json["page_count"] = opened.page_count;
  json["first_page_png_base64"] = opened.first_page_png_base64;
  json["width_pt"] = opened.width_pt;
  json["height_pt"] = opened.height_pt;
  json["px_width"] = opened.px_width;
  json["px_height"] = opened.px_height;
  json["scale"] = opened.scale;
  json["scale_used"] = opened.scale_used;
  json["garbage_text_rate"] = opened.garbage_text_rate;
  json["ocr_pages_pending"] = opened.ocr_pages_pending;
  json["ocr_write_test_pages"] = opened.ocr_write_test_pages;
  json["page0_hidden_ink_rate"] = opened.page0_hidden_ink_rate;
  json["page0_ocr_text_chars"] = opened.page0_ocr_text_chars;
  json["page0_pdf_text_chars"] = opened.page0_pdf_text_chars;
  json["ocr_diag_status"] = opened.ocr_diag_status;
  json["flattened_path"] = json_or_null(opened.flattened_path);
  put_page_geometry(json, opened.geometry);
}

std::expected<OpenedPdf, std::string> opened_pdf_from_json(const Json& json) {
  try {
    OpenedPdf opened;
    json.at("file_name").get_to(opened.file_name);
    json.at("page_count").get_to(opened.page_count);
    json.at("first_page_png_base64").get_to(opened.first_page_png_base64);
    json.at("width_pt").get_to(opened.width_pt);
    json.at("height_pt").get_to(opened.height_pt);
    json.at("px_width").get_to(opened.px_width);
    json.at("px_height").get_to(opened.px_height);
    json.at("scale").get_to(opened.scale);
    json.at("scale_used").get_to(opened.scale_used);
    json.at("garbage_text_rate").get_to(opened.garbage_text_rate);
    json.at("ocr_pages_pending").get_to(opened.ocr_pages_pending);
    json.at("ocr_write_test_pages").get_to(opened.ocr_write_test_pages);
    json.at("page0_hidden_ink_rate").get_to(opened.page0_hidden_ink_rate);
    json.at("page0_ocr_text_chars").get_to(opened.page0_ocr_text_chars);
    json.at("page0_pdf_text_chars").get_to(opened.page0_pdf_text_chars);
    json.at("ocr_diag_status").get_to(opened.ocr_diag_status);
    const Json& flattened = json.at("flattened_path");
    if (!flattened.is_null()) opened.flattened_path = flattened.get<std::string>();
    opened.geometry = page_geometry_from_json(json, opened.width_pt, opened.height_pt);
    return opened;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

struct OpenErrorTag {
  OpenError::Kind kind;
  const char* tag;
  const char* text_key;  // null for the variants without a text
};

constexpr OpenErrorTag kOpenErrorTags[] = {
    {OpenError::Kind::FillableForm, "fillable_form", nullptr},
    {OpenError::Kind::XfaForm, "xfa_form", nullptr},
    {OpenError::Kind::SignedForm, "signed_form", nullptr},
    {OpenError::Kind::FlattenFailed, "flatten_failed", "detail"},
    {OpenError::Kind::Message, "message", "data"},
};

}  // namespace

void to_json(Json& json, const OpenError& error) {
  json = Json::object();
  for (const OpenErrorTag& tag : kOpenErrorTags) {
    if (tag.kind != error.kind) continue;
    json["kind"] = tag.tag;
    if (tag.text_key != nullptr) json[tag.text_key] = error.text;
  }
}

std::expected<OpenError, std::string> open_error_from_json(const Json& json) {
  if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string()) {
    return std::unexpected(std::string("an open error needs a string `kind`"));
  }
  const std::string kind = json["kind"].get<std::string>();
  for (const OpenErrorTag& tag : kOpenErrorTags) {
    if (kind != tag.tag) continue;
    OpenError error{tag.kind, {}};
    if (tag.text_key != nullptr) {
      if (!json.contains(tag.text_key) || !json[tag.text_key].is_string()) {
        return std::unexpected("open error `" + kind + "` needs a string `" + tag.text_key + "`");
      }
      error.text = json[tag.text_key].get<std::string>();
    }
    return error;
  }
  return std::unexpected("unknown open error kind `" + kind + "`");
}

}  // namespace quorvane
