/*
 * Starts and supervises child processes for tests, each in its own process group, and drives a
 * desktop program through WebKitWebDriver. ChildProcess::start forks and execs with a merged
 * environment and redirected output; wait polls waitpid, and stop signals the whole group.
 * VirtualDisplay runs Xvfb and reads back the display number it reports over a pipe, while
 * http_request and WebDriverSession exchange plain HTTP/1.1 and JSON with the driver on a loopback
 * port. start_desktop ties these together in a fixed order: display, driver under a session bus,
 * session, then a wait for the start page. It records a skip reason or a failure in the Desktop
 * rather than throwing.
 */
#include "support/desktop_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

extern char** environ;

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

// Builds the child's environment as NAME=value strings: this process's variables first, then each
// change in order, so a later change wins. A change without '=' removes the variable. The map
// sorts entries by name; e.g. {"A=1", "B"} sets A to 1 and drops B.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> variables;
  // Entries of environ without '=' are skipped.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& change : changes) {
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// Turns a waitpid status into one number: the exit code for a normal exit, otherwise 128 plus the
// terminating signal, e.g. 143 for SIGTERM (15).
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

// Tries each PATH directory in order and returns the first candidate this process may execute. An
// empty element yields a name relative to the current directory, and with PATH unset nothing is
// found.
std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last element has no colon, so the loop stops after testing it.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Builds argv and envp as null-terminated pointer arrays before fork. The strings stay owned by
// options and environment, which both live until execve in the child.
std::expected<ChildProcess, std::string> ChildProcess::start(const Options& options) {
  if (options.argv.empty()) return std::unexpected("no program given");
  std::vector<std::string> environment = merged_environment(options.environment);
  std::vector<char*> argv, envp;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // Without a log, output goes to /dev/null.
  const std::string log = options.log ? options.log->string() : "/dev/null";

  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Its own process group, so stop() reaches everything it starts.
    setpgid(0, 0);
    // Standard input reads from /dev/null, and output and error both append to the log, which is
    // created with mode 0644 when missing. If an open fails, that stream keeps the descriptor
    // inherited from the parent.
    const int null_in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // Clears close-on-exec on the inherited descriptor so it survives execve under the same
    // number; descriptors opened with O_CLOEXEC still close.
    if (options.inherit_fd >= 0) fcntl(options.inherit_fd, F_SETFD, 0);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; wait reports 127 like any other exit code, and _exit skips
    // the atexit handlers and stdio buffers copied by fork.
    _exit(127);
  }
  // The parent sets the group as well, so the group exists whichever side runs first, before
  // stop() can signal -pid.
  setpgid(pid, pid);
  return ChildProcess(pid);
}

// Polls with WNOHANG every 20 ms until the child is reaped or the deadline passes. A cached status
// is returned again, because a reaped pid cannot be waited for twice. A waitpid error and a
// timeout both give nullopt, and a zero timeout still checks once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = decode_status(status);
      return exit_status_;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Asks the group to end with SIGTERM and allows 5 s, then sends SIGKILL and allows another 5 s.
// pid_ becomes -1, so the destructor and any later call do nothing.
void ChildProcess::stop() {
  if (pid_ < 0) return;
  kill(-pid_, SIGTERM);
  if (!wait(5s)) {
    kill(-pid_, SIGKILL);
    wait(5s);
  }
  // Whatever the child left behind in its group goes too.
  kill(-pid_, SIGKILL);
  pid_ = -1;
}

// Runs a program with its output captured in a fresh mkstemp file, which is closed at once and
// reopened by the child in append mode. stop() runs after the wait either way, which kills a
// program that overran the timeout. The captured text is then read back and the file removed. A
// timeout becomes an error carrying that text, so a returned result always holds a real exit
// status.
std::expected<ProgramResult, std::string> run_program(ChildProcess::Options options,
                                                      std::chrono::milliseconds timeout) {
  // mkstemp replaces the six X characters in place, so log_template then holds the real file name.
  char log_template[] = "/tmp/quorvane-program-XXXXXX";
  const int log_fd = mkstemp(log_template);
  if (log_fd < 0) return std::unexpected("cannot create a log file");
  close(log_fd);
  options.log = log_template;
  auto child = ChildProcess::start(options);
  if (!child) return std::unexpected(child.error());
  std::optional<int> status = child->wait(timeout);
  child->stop();
  std::ifstream in(log_template);
  ProgramResult result{.exit_status = status.value_or(-1),
                       .standard_error = std::string(std::istreambuf_iterator<char>(in), {})};
  std::filesystem::remove(log_template);
  if (!status) return std::unexpected("the program did not end in time; it wrote: " + result.standard_error);
  return result;
}

// Starts Xvfb with -displayfd on the write end of a close-on-exec pipe; start() clears the flag on
// that descriptor in the child only. For up to 20 s, polling in 200 ms steps, it gathers bytes
// until a newline, e.g. "99\n" gives display ":99".
std::expected<VirtualDisplay, std::string> VirtualDisplay::start(const std::filesystem::path& xvfb) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  auto process = ChildProcess::start({.argv = {xvfb.string(), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                               "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                      .inherit_fd = fds[1]});
  // With the parent's write end closed, read returns 0 once Xvfb closes or exits, rather than
  // blocking.
  close(fds[1]);
  if (!process) {
    close(fds[0]);
    return std::unexpected(process.error());
  }
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    // End of file or a read error means Xvfb closed the pipe without writing a full line.
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return std::unexpected("Xvfb did not report its display");
  number.erase(number.find('\n'));
  return VirtualDisplay(std::move(*process), ":" + number);
}

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

namespace {

// Decodes a chunked HTTP body, in which each chunk is a hex size line, CRLF, that many bytes, then
// CRLF. Decoding stops at the zero-size chunk or at a size line without CRLF, and trailers are
// ignored. E.g. "5\r\nhello\r\n0\r\n\r\n" gives "hello", with the next size line found at offset
// 1+2+5+2 = 10.
std::string dechunk(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

}  // namespace

// Sends one HTTP/1.1 request with Connection: close and a JSON content type, then reads until the
// server closes the connection. The end of the stream therefore marks the end of the response, and
// Content-Length is not used. The timeout covers only the reading, since connect and send block.
// The status is read from bytes 9 to 11, e.g. "200" in "HTTP/1.1 200 OK".
std::expected<HttpResponse, std::string> http_request(int port, const std::string& method, const std::string& path,
                                                      const std::string& body, std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::unexpected(std::string("connect: ") + std::strerror(errno));
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  // send may write only part of the request, so the loop repeats until every byte is out.
  // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) {
      close(fd);
      return std::unexpected("send failed");
    }
    sent += static_cast<std::size_t>(wrote);
  }
  std::string response;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd readable{fd, POLLIN, 0};
  for (;;) {
    // Recomputes the time left on each round and polls for at most 500 ms at a time. The deadline
    // is the only way out apart from end of stream or a receive error.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      close(fd);
      return std::unexpected("no answer from 127.0.0.1:" + std::to_string(port) + " in time");
    }
    if (poll(&readable, 1, static_cast<int>(std::min<long>(left.count(), 500))) <= 0) continue;
    char buffer[64 * 1024];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // 0 means the server closed the connection, which is the normal end under Connection: close.
    if (got <= 0) break;
    response.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  const std::size_t header_end = response.find("\r\n\r\n");
  if (header_end == std::string::npos || response.size() < 12) return std::unexpected("malformed HTTP answer");
  HttpResponse result;
  result.status = std::atoi(response.substr(9, 3).c_str());
  std::string headers = response.substr(0, header_end);
  // Only the headers are lowercased, so the search for chunked encoding ignores case while the
  // body keeps its own.
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  result.body = response.substr(header_end + 4);
  if (headers.find("transfer-encoding: chunked") != std::string::npos) result.body = dechunk(result.body);
  return result;
}

// Decodes base64 by gathering 6 bits per alphabet character and emitting a byte whenever at least
// 8 are held. Characters outside the alphabet, such as '=' padding and line breaks, are skipped,
// and leftover bits under a byte are dropped. E.g. for "TWE=", T, W and E give 18 bits, which
// produce 'M' and 'a' with 2 bits left over.
std::string base64_decode(const std::string& text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// Polls GET /status every 100 ms for up to 20 s, with each try limited to 2 s, until the driver
// answers 200. It then posts the capabilities under "capabilities", allowing 120 s, and reads the
// session id from value.sessionId of the reply.
std::expected<WebDriverSession, std::string> WebDriverSession::create(int port, const Json& capabilities) {
  // The driver needs a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto status = http_request(port, "GET", "/status", "", 2s);
    if (status && status->status == 200) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("WebDriver did not come up");
    std::this_thread::sleep_for(100ms);
  }
  auto created = http_request(port, "POST", "/session", Json{{"capabilities", capabilities}}.dump(), 120s);
  if (!created) return std::unexpected(created.error());
  // With exceptions off, bad JSON parses to a discarded value, which fails the is_object test
  // below.
  Json answer = Json::parse(created->body, nullptr, false);
  if (created->status != 200 || !answer.is_object() || !answer["value"].contains("sessionId")) {
    return std::unexpected("no session: " + created->body);
  }
  return WebDriverSession(port, answer["value"]["sessionId"].get<std::string>());
}

// Only a session that still holds its id is deleted. A moved-from session has an empty id, so each
// session sends a single DELETE, and any error from it is ignored.
WebDriverSession::~WebDriverSession() {
  if (!id_.empty()) http_request(port_, "DELETE", "/session/" + id_, "", 20s);
}

// Sends the command to /session/<id><path>, with a null body sent empty and any other body sent as
// JSON. A reply that is not a JSON object is an error. A non-200 reply becomes an error holding
// the driver's "value", and a success returns "value" alone.
std::expected<nlohmann::json, std::string> WebDriverSession::command(const std::string& method, const std::string& path,
                                                                     const Json& body,
                                                                     std::chrono::milliseconds timeout) {
  auto response = http_request(port_, method, "/session/" + id_ + path, body.is_null() ? "" : body.dump(), timeout);
  if (!response) return std::unexpected(response.error());
  Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::unexpected("not JSON: " + response->body);
  if (response->status != 200) return std::unexpected(answer["value"].dump());
  return answer["value"];
}

std::expected<nlohmann::json, std::string> WebDriverSession::execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", Json{{"script", script}, {"args", args}});
}

std::expected<nlohmann::json, std::string> WebDriverSession::execute_async(const std::string& script,
                                                                           const Json& args) {
  return command("POST", "/execute/async", Json{{"script", script}, {"args", args}});
}

}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

using Json = nlohmann::json;

// The key under which the driver's element references hold the element id; click and type_into
// read it from the result of find.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

// Repeats execute every 100 ms until it returns something other than null or false. Script and
// driver errors count as not yet, and the last value or error goes into the timeout message. A
// value such as "" ends the wait, since only null and false are rejected.
std::expected<nlohmann::json, std::string> WebDriverSession::wait_for(const std::string& script, const Json& args,
                                                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last;
  for (;;) {
    auto value = execute(script, args);
    if (value && !value->is_null() && *value != false) return *value;
    last = value ? value->dump() : value.error();
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("still " + last + " after waiting for: " + script);
    std::this_thread::sleep_for(100ms);
  }
}

// Errors are prefixed with the xpath so that a failure names what was looked for.
std::expected<nlohmann::json, std::string> WebDriverSession::find(const std::string& xpath) {
  auto found = command("POST", "/element", Json{{"using", "xpath"}, {"value", xpath}});
  if (!found) return std::unexpected(xpath + ": " + found.error());
  return *found;
}

std::expected<void, std::string> WebDriverSession::click(const std::string& xpath) {
  auto element = find(xpath);
  if (!element) return std::unexpected(element.error());
  // Json::object() makes the body "{}"; the default null would send an empty body.
  auto clicked = command("POST", "/element/" + (*element)[kElementKey].get<std::string>() + "/click", Json::object());
  if (!clicked) return std::unexpected("click on " + xpath + ": " + clicked.error());
  return {};
}

std::expected<void, std::string> WebDriverSession::type_into(const std::string& xpath, const std::string& text) {
  auto element = find(xpath);
  if (!element) return std::unexpected(element.error());
  auto typed =
      command("POST", "/element/" + (*element)[kElementKey].get<std::string>() + "/value", Json{{"text", text}});
  if (!typed) return std::unexpected("typing into " + xpath + ": " + typed.error());
  return {};
}

// Performs one pointer action sequence: a move to (x, y) relative to the viewport with no
// duration, then a press and a release of button 0. The later DELETE /actions releases the input
// state the driver keeps, and its result is ignored.
std::expected<void, std::string> WebDriverSession::click_at(int x, int y) {
  const Json pointer = {{"type", "pointer"},
                        {"id", "mouse"},
                        {"parameters", {{"pointerType", "mouse"}}},
                        {"actions",
                         {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}},
                          {{"type", "pointerDown"}, {"button", 0}},
                          {{"type", "pointerUp"}, {"button", 0}}}}};
  auto performed = command("POST", "/actions", Json{{"actions", {pointer}}});
  if (!performed)
    return std::unexpected("click at " + std::to_string(x) + "," + std::to_string(y) + ": " + performed.error());
  command("DELETE", "/actions");
  return {};
}

// The driver returns the image base64-encoded in "value"; get<std::string> throws if it is not a
// string.
std::expected<std::string, std::string> WebDriverSession::screenshot() {
  auto shot = command("GET", "/screenshot");
  if (!shot) return std::unexpected(shot.error());
  return base64_decode(shot->get<std::string>());
}

// Builds the desktop step by step and returns early with skip_reason when a tool is missing, or
// with failure on the first error. Whatever was started by then ends when the Desktop is
// destroyed. The display comes first because the driver's environment needs its DISPLAY.
std::unique_ptr<Desktop> start_desktop(const std::filesystem::path& program, const std::string& start_page) {
  auto desktop = std::make_unique<Desktop>();
  auto xvfb = find_program("Xvfb");
  auto webdriver = find_program("WebKitWebDriver");
  auto dbus = find_program("dbus-run-session");
  if (!xvfb || !webdriver || !dbus) {
    desktop->skip_reason = "needs Xvfb, WebKitWebDriver and dbus-run-session";
    return desktop;
  }
  auto display = VirtualDisplay::start(*xvfb);
  if (!display) {
    desktop->failure = display.error();
    return desktop;
  }
  desktop->display = std::make_unique<VirtualDisplay>(std::move(*display));
  std::filesystem::create_directories(desktop->data_home());
  // The port is chosen just before the driver is told to use it. In the driver's environment, the
  // bare "WAYLAND_DISPLAY" entry removes that variable, and XDG_DATA_HOME points into the
  // desktop's own folder.
  const int port = free_loopback_port();
  // The driver starts the program with its own environment.
  auto driver =
      ChildProcess::start({.argv = {dbus->string(), "--", webdriver->string(), "--port=" + std::to_string(port)},
                           .environment = {desktop->display_variable(), "QUORVANE_AUTOMATION=1", "NO_AT_BRIDGE=1",
                                           "GDK_BACKEND=x11", "WAYLAND_DISPLAY", "ASAN_OPTIONS=detect_leaks=0",
                                           "XDG_DATA_HOME=" + desktop->data_home().string()},
                           .log = desktop->dir.path() / "driver.log"});
  if (!driver) {
    desktop->failure = driver.error();
    return desktop;
  }
  desktop->driver = std::make_unique<ChildProcess>(std::move(*driver));
  auto session = WebDriverSession::create(
      port,
      Json{{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", Json::array()}}}}}});
  if (!session) {
    // The whole driver log follows the error message.
    desktop->failure = session.error() + "\n" + read_file(desktop->dir.path() / "driver.log");
    return desktop;
  }
  desktop->session = std::make_unique<WebDriverSession>(std::move(*session));
  // Raises the script timeout to 120000 ms for execute and execute_async; the result is ignored.
  desktop->session->command("POST", "/timeouts", Json{{"script", 120000}});
  // The script compares location.href with start_page, passed as arguments[0], and checks
  // readyState, with the default 60 s timeout.
  auto loaded = desktop->session->wait_for(
      "return location.href === arguments[0] && document.readyState === 'complete';", Json::array({start_page}));
  if (!loaded) desktop->failure = "the start page did not load: " + loaded.error();
  return desktop;
}

// Starts a shell that drives xdotool and returns without waiting for it. "answer" becomes $0, the
// xdotool path, title and text become $1 to $3, and the keys remain as "$@" after shift 3. The
// script blocks in search --sync until a window has the title. It then makes up to 30 rounds, a
// second apart, that focus the first match and run the keys chained after windowfocus. An empty
// search exits 0, and running out of rounds exits 1. Only DISPLAY differs from this process's
// environment.
std::expected<ChildProcess, std::string> answer_dialog(const Desktop& desktop, const std::string& title,
                                                       const std::vector<std::string>& keys, const std::string& text) {
  auto xdotool = find_program("xdotool");
  if (!xdotool) return std::unexpected("needs xdotool");
  const std::string script = "x=\"$1\"; title=\"$2\"; text=\"$3\"; shift 3\n"
                             "\"$x\" search --sync --name \"$title\" >/dev/null || exit 1\n"
                             "for attempt in $(seq 1 30); do\n"
                             "  id=$(\"$x\" search --name \"$title\" | head -n 1)\n"
                             "  [ -z \"$id\" ] && exit 0\n"
                             "  \"$x\" windowfocus --sync \"$id\" \"$@\" 2>/dev/null\n"
                             "  [ -n \"$text\" ] && \"$x\" type --delay 20 \"$text\" && \"$x\" key Return\n"
                             "  sleep 1\n"
                             "done\n"
                             "exit 1\n";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "answer", xdotool->string(), title, text};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return ChildProcess::start({.argv = std::move(argv), .environment = {desktop.display_variable()}});
}

}  // namespace quorvane::testing
