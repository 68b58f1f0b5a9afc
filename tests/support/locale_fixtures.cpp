/*
 * Switches the process's C locale to German for a test and restores it afterwards; when the system
 * lacks de_DE.UTF-8, it builds the locale with localedef in a temporary folder and points LOCPATH
 * there before trying again.
 */
#include "support/locale_fixtures.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace quorvane::testing {
namespace {

constexpr const char* kGerman = "de_DE.UTF-8";

bool german_in_effect() {
  if (std::setlocale(LC_ALL, kGerman) == nullptr) return false;
  // A locale that loads but lacks a decimal comma counts as not in effect.
  return std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

}  // namespace

ScopedGermanLocale::ScopedGermanLocale() {
  // The locale name is copied at once, because a later setlocale call may overwrite the returned
  // string.
  if (const char* current = std::setlocale(LC_ALL, nullptr)) saved_ = current;
  active_ = german_in_effect();
  if (active_) return;
  made_ = std::make_unique<TempDir>();
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (made_->path() / kGerman).string() +
                              "' >/dev/null 2>&1";
  // localedef's status also reports warnings; whether the locale loads decides.
  [[maybe_unused]] const int status = std::system(command.c_str());
  locale_path_ = std::make_unique<ScopedEnv>("LOCPATH", made_->path().c_str());
  active_ = german_in_effect();
}

// The body runs before the members are destroyed, so the locale is switched back before LOCPATH is
// restored and the folder removed.
ScopedGermanLocale::~ScopedGermanLocale() { std::setlocale(LC_ALL, saved_.empty() ? "C" : saved_.c_str()); }

}  // namespace quorvane::testing
