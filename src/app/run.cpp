/*
 * Starts the desktop program in a fixed order. It scrubs WebKit's inspector variables, binds
 * PDFium, and creates the state, executors, window and dispatcher, which are never freed. It then
 * builds the AppContext on a large-stack thread, initialises GTK, opens the window and runs the
 * main loop. Each start-up failure prints to stderr and returns or exits with status 101.
 */
#include "app/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "app/context.h"
#include "app/dispatcher.h"
#include "app/executors.h"
#include "app/exit.h"
#include "app/window.h"
#include "commands/app_state.h"
#include "ocr/tesseract_engine.h"
#include "pdfium/pdfium_binding.h"

namespace quorvane::app {
namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr unsigned kMaxTaskThreads = 4;

// Chosen at compile time; if the macro's text does not parse, build_app_context fails and start-up
// stops.
std::optional<std::string_view> dev_server_url() {
#ifdef QUORVANE_DEV_SERVER_URL
  return QUORVANE_DEV_SERVER_URL;
#else
  return std::nullopt;
#endif
}

struct ContextBuild {
  std::span<const EmbeddedAsset> assets;
  // Starts as an error so the field holds a value before the thread writes it.
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  build->result = build_app_context(build->assets, dev_server_url());
  return nullptr;
}

// The context is large; it is built on a thread of its own with a big stack.
AppContext build_context_on_thread() {
  // The stack size is set through pthread attributes, which std::thread cannot do. A failure from
  // either the attribute or the create call ends start-up.
  ContextBuild build{.assets = embedded_asset_table()};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failure = pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread{};
  if (failure == 0) failure = pthread_create(&thread, &attributes, &build_context, &build);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failure));
    std::exit(kStartupFailure);
  }
  pthread_setname_np(thread, "app-context");
  // The thread is joined before build is read, so its result is complete when used.
  pthread_join(thread, nullptr);
  if (!build.result) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 build.result.error().c_str());
    std::exit(kStartupFailure);
  }
  return std::move(*build.result);
}

}  // namespace

int run() {
  // WebKit opens a debugging port on loopback when these are set; only test
  // automation (which drives the window through that port) keeps them.
  const char* automation_value = std::getenv("QUORVANE_AUTOMATION");
  // Only the exact value "1" counts. An unset, empty or other value removes both variables before
  // WebKit is set up.
  const bool automation = automation_value != nullptr && std::string_view(automation_value) == "1";
  if (!automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  g_set_prgname("quorvane");

  auto handle = bind_pdfium();
  if (!handle) {
    std::fprintf(stderr,
                 "Failed to bind to PDFium: %s.\n"
                 "Looked in: %s.\n"
                 "Make sure scripts/vendor-pdfium.sh has been run for this platform,\n"
                 "or set QUORVANE_PDFIUM_DIR to override the search path.\n",
                 handle.error().c_str(), pdfium_lib_dir().c_str());
    return kStartupFailure;
  }

  // These live until the process ends; quitting does not tear them down
  // while a task may still be running on them.
  auto* state = new AppState(*handle, std::make_unique<TesseractEngine>());
  auto* main_loop = new MainLoopExecutor();
  auto* serial = new ThreadPoolExecutor(1);
  // The pool gets two to four threads; hardware_concurrency gives 0 when unknown, which also
  // yields two.
  auto* tasks = new ThreadPoolExecutor(std::clamp(std::thread::hardware_concurrency(), 2u, kMaxTaskThreads));
  // The constructor only makes MainWindow's private state, so this may come before GTK is
  // initialised. The window also serves as the dispatcher's Platform.
  auto* window = new MainWindow(*main_loop, automation);
  auto* dispatcher = new Dispatcher(*state, *window, *serial, *tasks);

  auto* context = new AppContext(build_context_on_thread());

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return kStartupFailure;
  }
  if (auto opened = window->open(*context, *dispatcher); !opened) {
    std::fprintf(stderr, "error while running the application: %s\n", opened.error().c_str());
    return kStartupFailure;
  }
  // gtk_main returns once the window is destroyed, whose handler quits the loop; end_program then
  // ends with status 0.
  gtk_main();
  end_program(0);
}

}  // namespace quorvane::app
