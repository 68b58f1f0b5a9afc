// A test suite whose tests share one running desktop program (see
// desktop_session.h). The test program defines QUORVANE_PROGRAM.
#pragma once

#include <gtest/gtest.h>

#include <iostream>

#include "support/desktop_session.h"
#include "support/fixtures.h"

namespace quorvane::testing {

inline constexpr const char* kStartPage = "app://localhost/index.html";

class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = start_desktop(QUORVANE_PROGRAM, kStartPage).release(); }

  static void TearDownTestSuite() {
    // The session first, so the driver closes the program; then everything
    // the driver's process group still holds, then the display.
    delete desktop;
    desktop = nullptr;
  }

  void SetUp() override {
    if (!desktop->skip_reason.empty()) GTEST_SKIP() << desktop->skip_reason;
    ASSERT_TRUE(desktop->failure.empty()) << desktop->failure;
  }

  // The driver's log holds the program's standard error (a sanitizer's
  // report among it); it goes with the desktop's folder, so a failed test
  // shows its end.
  void TearDown() override {
    if (!HasFailure() || desktop == nullptr) return;
    const std::string log = read_file(desktop->dir.path() / "driver.log");
    constexpr size_t kTail = 8000;
    std::cerr << "--- end of driver.log ---\n" << (log.size() > kTail ? log.substr(log.size() - kTail) : log) << "\n";
  }

  static inline Desktop* desktop = nullptr;
};

}  // namespace quorvane::testing
