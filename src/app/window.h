// The window "main" on GTK 3 with its WebKitGTK web view: the embedded
// interface served under app://localhost/, the command bridge, the file
// dialogs, drag and drop, and the events sent to the page.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/context.h"
#include "app/dispatcher.h"
#include "app/executors.h"

namespace quorvane::app {

class MainWindow final : public Platform {
 public:
  // `automation`: let WebKitWebDriver drive the window (test runs only).
  MainWindow(MainLoopExecutor& main_loop, bool automation);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds and shows the window and starts loading the interface. GTK must
  // be initialised; `context` and `dispatcher` must outlive the window.
  std::expected<void, std::string> open(const AppContext& context, Dispatcher& dispatcher);

  std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) override;
  // From any thread; events reach the page in the order they were sent.
  void emit_progress(const OcrProgress& progress) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::app
