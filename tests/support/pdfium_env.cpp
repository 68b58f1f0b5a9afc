/*
 * Binds PDFium before each test and fails the test with the loader's error when binding fails.
 */
#include "support/pdfium_env.h"

#include "pdfium/pdfium_binding.h"

namespace quorvane::testing {

void PdfiumTest::SetUp() {
  auto bound = bind_pdfium();
  ASSERT_TRUE(bound.has_value()) << "cannot bind PDFium from " << pdfium_lib_dir() << ": " << bound.error();
}

}  // namespace quorvane::testing
