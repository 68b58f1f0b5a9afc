// Binding PDFium for tests that need it.
#pragma once

#include <gtest/gtest.h>

namespace quorvane::testing {

// Binds PDFium (QUORVANE_PDFIUM_DIR or the build-time directory) before each
// test; a failure fails the test with the loader's message.
class PdfiumTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace quorvane::testing
