/*
 * Runs two cleanup calls, flushes all stdio output, then ends the process with _Exit, skipping
 * destructors and atexit handlers.
 */
#include "app/exit.h"

#include <cstdio>
#include <cstdlib>

#include "commands/file_open.h"
#include "core/files.h"

namespace quorvane::app {

void end_program(int status) {
  remove_unfinished_files();
  remove_flattened_copies();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quorvane::app
