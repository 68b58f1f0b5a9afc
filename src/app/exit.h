// How the program ends once its window has closed.
#pragma once

namespace quorvane::app {

// Ends the process at once with `status`, without waiting for the threads
// still at work: first the file a save is still writing and the flattened
// copies (which hold the user's form values) are removed, so none outlives
// the program.
[[noreturn]] void end_program(int status);

}  // namespace quorvane::app
