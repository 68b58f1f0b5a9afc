#include "core/diagnostics.h"

#include <cstdio>
#include <string>

namespace quorvane {

void diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quorvane
