// The command dispatcher: a command name and its JSON arguments in, one reply
// out. Synchronous commands run one after the other on the serial executor;
// the three task commands run on the task executor and answer by themselves.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "commands/app_state.h"
#include "core/json_util.h"
#include "detect/detect.h"

namespace quorvane::app {

// Where a command's answer goes; called once, from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void ok(Json value) = 0;
  virtual void err(Json value) = 0;
};

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> job) = 0;
};

// What the commands need from the window system.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) = 0;
  // Sends "ocr:progress" to the page; a failure is ignored.
  virtual void emit_progress(const OcrProgress& progress) = 0;
};

class Dispatcher {
 public:
  Dispatcher(AppState& state, Platform& platform, Executor& serial, Executor& tasks)
      : state_(state), platform_(platform), serial_(serial), tasks_(tasks) {}

  // False when the name is not a command; the reply is then untouched.
  bool dispatch(const std::string& name, Json args, std::shared_ptr<Reply> reply);

  // Whether an `apply_redactions` has been taken and has not answered yet.
  bool saving() const { return saves_running_.load() > 0; }

 private:
  AppState& state_;
  Platform& platform_;
  Executor& serial_;
  Executor& tasks_;
  std::atomic<int> saves_running_{0};
};

}  // namespace quorvane::app
