// Running the real desktop program in tests: child processes in their own
// process group (so everything they start ends with them), a virtual X
// display, and a minimal WebDriver client over HTTP for WebKitWebDriver.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  WebDriverSession(WebDriverSession&& other) noexcept : port_(other.port_), id_(std::move(other.id_)) { other.id_.clear(); }
  WebDriverSession& operator=(WebDriverSession&&) = delete;
  ~WebDriverSession();

  // The command's "value", or the driver's error.
  std::expected<Json, std::string> command(const std::string& method, const std::string& path, const Json& body = nullptr,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(120));
  std::expected<Json, std::string> execute(const std::string& script, const Json& args = Json::array());
  // `script` ends by calling arguments[arguments.length - 1] with its result.
  std::expected<Json, std::string> execute_async(const std::string& script, const Json& args = Json::array());

 private:
  WebDriverSession(int port, std::string id) : port_(port), id_(std::move(id)) {}
  int port_;
  std::string id_;
};

}  // namespace quorvane::testing
