// Running the real desktop program in tests: child processes in their own
// process group (so everything they start ends with them), a virtual X
// display, and a minimal WebDriver client over HTTP for WebKitWebDriver.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace quorvane::testing {

// The full path of `name` on PATH, when it is there.
std::optional<std::filesystem::path> find_program(const std::string& name);

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    // "NAME=value" entries set on top of this process's environment;
    // "NAME" alone removes the variable.
    std::vector<std::string> environment;
    // Standard output and error go here (appended), or to /dev/null.
    std::optional<std::filesystem::path> log;
    // A descriptor the child keeps open under the same number.
    int inherit_fd = -1;
  };

  static std::expected<ChildProcess, std::string> start(const Options& options);

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), exit_status_(other.exit_status_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  // The exit status (or 128 + signal) once the child has ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the child's whole process group: SIGTERM, then SIGKILL.
  void stop();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// Runs `options` to its end and returns its exit status and everything it
// wrote to standard error.
struct ProgramResult {
  int exit_status = -1;
  std::string standard_error;
};
std::expected<ProgramResult, std::string> run_program(ChildProcess::Options options, std::chrono::milliseconds timeout);

// Xvfb on a display number it picks itself.
class VirtualDisplay {
 public:
  static std::expected<VirtualDisplay, std::string> start(const std::filesystem::path& xvfb);
  const std::string& name() const { return name_; }

 private:
  VirtualDisplay(ChildProcess process, std::string name) : process_(std::move(process)), name_(std::move(name)) {}
  ChildProcess process_;
  std::string name_;
};

// A port on the loopback interface that was free a moment ago.
int free_loopback_port();

struct HttpResponse {
  int status = 0;
  std::string body;
};
std::expected<HttpResponse, std::string> http_request(int port, const std::string& method, const std::string& path,
                                                      const std::string& body, std::chrono::milliseconds timeout);

std::string base64_decode(const std::string& text);

// One WebDriver session on a local driver.
class WebDriverSession {
 public:
  using Json = nlohmann::json;
  static std::expected<WebDriverSession, std::string> create(int port, const Json& capabilities);
  WebDriverSession(WebDriverSession&& other) noexcept : port_(other.port_), id_(std::move(other.id_)) {
    other.id_.clear();
  }
  WebDriverSession& operator=(WebDriverSession&&) = delete;
  ~WebDriverSession();

  // The command's "value", or the driver's error.
  std::expected<Json, std::string> command(const std::string& method, const std::string& path,
                                           const Json& body = nullptr,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(120));
  std::expected<Json, std::string> execute(const std::string& script, const Json& args = Json::array());
  // `script` ends by calling arguments[arguments.length - 1] with its result.
  std::expected<Json, std::string> execute_async(const std::string& script, const Json& args = Json::array());
  // Runs `script` until it returns something other than null or false.
  std::expected<Json, std::string> wait_for(const std::string& script, const Json& args = Json::array(),
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The first element `xpath` names, as the driver's element reference.
  std::expected<Json, std::string> find(const std::string& xpath);
  // Clicks it as a user would (scrolled into view, the real pointer events).
  std::expected<void, std::string> click(const std::string& xpath);
  std::expected<void, std::string> type_into(const std::string& xpath, const std::string& text);
  // A left click at a point of the page's viewport, in CSS pixels.
  std::expected<void, std::string> click_at(int x, int y);
  // The window as PNG bytes.
  std::expected<std::string, std::string> screenshot();

 private:
  WebDriverSession(int port, std::string id) : port_(port), id_(std::move(id)) {}
  int port_;
  std::string id_;
};

// The real program started by WebKitWebDriver (with QUORVANE_AUTOMATION=1)
// on a virtual display of its own, with a session bus that lives as long as
// the driver. Members end in reverse order: session, driver, display, files.
struct Desktop {
  TempDir dir;
  std::unique_ptr<VirtualDisplay> display;
  std::unique_ptr<ChildProcess> driver;
  std::unique_ptr<WebDriverSession> session;
  // Set when a tool the desktop needs is not installed.
  std::string skip_reason;
  std::string failure;

  std::string display_variable() const { return "DISPLAY=" + display->name(); }
  // The program's XDG_DATA_HOME, where the desktop keeps its recently used
  // files: the user's own stays untouched by the tests.
  std::filesystem::path data_home() const { return dir.path() / "data"; }
};

// Starts `program` and waits until it shows `start_page`, fully loaded.
std::unique_ptr<Desktop> start_desktop(const std::filesystem::path& program, const std::string& start_page);

// Answers the file dialog titled `title` once it appears: focuses it, runs
// the xdotool command `keys` (e.g. {"key", "Return"}), then, when `text` is
// not empty, types it and presses Return. It does so again each second until
// the dialog is gone, since on a loaded machine a key sent before the dialog
// takes its focus can be lost. Exits 0 once the dialog has closed.
std::expected<ChildProcess, std::string> answer_dialog(const Desktop& desktop, const std::string& title,
                                                       const std::vector<std::string>& keys,
                                                       const std::string& text = "");

}  // namespace quorvane::testing
