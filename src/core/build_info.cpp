/*
 * Gives the date and time this file was compiled.
 */
#include "core/build_info.h"

namespace quorvane {

std::string_view build_timestamp() { return __DATE__ " " __TIME__; }

}  // namespace quorvane
