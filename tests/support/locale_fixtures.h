// The locale a German desktop gives the program once GTK has called
// setlocale(LC_ALL, ""): numbers written by the C library get a decimal
// comma there.
#pragma once

#include "support/fixtures.h"

#include <memory>
#include <string>

namespace quorvane::testing {

// Sets LC_ALL to de_DE.UTF-8 for the guard's lifetime. A machine without it
// gets it made from the system's locale sources (localedef) in a temporary
// folder; where neither works, active() is false and the test skips.
class ScopedGermanLocale {
 public:
  ScopedGermanLocale();
  ~ScopedGermanLocale();
  ScopedGermanLocale(const ScopedGermanLocale&) = delete;
  ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;

  // Whether the locale is in effect and writes numbers with a decimal comma.
  bool active() const { return active_; }

 private:
  std::string saved_;
  std::unique_ptr<TempDir> made_;
  std::unique_ptr<ScopedEnv> locale_path_;
  bool active_ = false;
};

}  // namespace quorvane::testing
