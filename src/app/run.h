// The desktop program's start-up: binds PDFium, creates the application
// state and the dispatcher, builds the application context, opens the window
// and runs the main loop.
#pragma once

namespace quorvane::app {

// Does not come back once the window is open: quitting ends the process with
// status 0. Every start-up failure ends it with status 101.
int run();

}  // namespace quorvane::app
