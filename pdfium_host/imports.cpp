// The module's imports: what Emscripten's JavaScript glue would provide.
// Documents reach the module as memory buffers; file access is limited to
// reading the system's font folders (font_files.cpp).
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <type_traits>

#include "host_internal.h"

namespace {

// Emscripten's errno numbers, which differ from Linux's.
constexpr uint32_t kEBADF = 8;

wasm_rt_memory_t& memory_of(Z_env_instance_t* env) { return env->module->w2c_memory; }
wasm_rt_memory_t& memory_of(Z_wasi_snapshot_preview1_instance_t* wasi) { return wasi->module->w2c_memory; }

bool in_bounds(const wasm_rt_memory_t& memory, uint64_t address, uint64_t length) {
  return address + length <= memory.size;
}

void store_u32(wasm_rt_memory_t& memory, uint32_t address, uint32_t value) {
  // Unlike the file calls, which return an error, a bad address here traps and ends the module
  // call.
  if (!in_bounds(memory, address, 4)) wasm_rt_trap(WASM_RT_TRAP_OOB);
  std::memcpy(memory.data + address, &value, 4);
}

uint32_t load_u32(wasm_rt_memory_t& memory, uint32_t address) {
  if (!in_bounds(memory, address, 4)) wasm_rt_trap(WASM_RT_TRAP_OOB);
  uint32_t value;
  std::memcpy(&value, memory.data + address, 4);
  return value;
}

time_t time_from_pair(uint32_t low, uint32_t high) {
  // The halves are joined and read as signed. So high 0 with low 86400 is one day after the epoch,
  // and high 0xFFFFFFFF gives times before it.
  return static_cast<time_t>(static_cast<int64_t>((uint64_t{high} << 32) | low));
}

void store_tm(wasm_rt_memory_t& memory, uint32_t address, const struct tm& tm, bool with_zone) {
  // The eight fields go to offsets 0 to 28 in this order. Only the local form also writes the
  // daylight flag at 32 and the offset east of UTC, in seconds, at 36; the UTC form leaves those
  // bytes as they were.
  const int32_t fields[] = {tm.tm_sec, tm.tm_min,  tm.tm_hour, tm.tm_mday,
                            tm.tm_mon, tm.tm_year, tm.tm_wday, tm.tm_yday};
  for (size_t i = 0; i < std::size(fields); ++i) store_u32(memory, address + 4 * i, static_cast<uint32_t>(fields[i]));
  if (with_zone) {
    store_u32(memory, address + 32, static_cast<uint32_t>(tm.tm_isdst > 0 ? 1 : 0));
    store_u32(memory, address + 36, static_cast<uint32_t>(static_cast<int32_t>(tm.tm_gmtoff)));
  }
}

void store_zone_name(wasm_rt_memory_t& memory, uint32_t address, long offset_west_minutes) {
  char name[17];
  long east = -offset_west_minutes;
  // Hours are kept below 100, so the name is always UTC, a sign and four digits, and it fits the
  // buffer. An offset of 300 minutes west gives east -300 and the name UTC-0500.
  int magnitude = static_cast<int>((east < 0 ? -east : east) % 6000);
  std::snprintf(name, sizeof name, "UTC%c%02d%02d", east < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  // The copy includes the terminating NUL.
  size_t length = std::strlen(name) + 1;
  if (!in_bounds(memory, address, length)) wasm_rt_trap(WASM_RT_TRAP_OOB);
  std::memcpy(memory.data + address, name, length);
}

// Minutes west of UTC at the given moment, as JavaScript's getTimezoneOffset.
long offset_west_minutes(time_t moment) {
  struct tm local {};
  localtime_r(&moment, &local);
  // tm_gmtoff counts seconds east, so 3600 seconds east becomes -60.
  return -local.tm_gmtoff / 60;
}

uint32_t table_entry_check(Z_pdfium_instance_t* module, uint32_t index, uint32_t type) {
  const auto& table = module->w2c___indirect_function_table;
  // An index past the end, an empty slot (the table is zero-filled at allocation) or a different
  // signature all trap instead of calling.
  if (index >= table.size || table.data[index].func == nullptr || table.data[index].func_type != type) {
    wasm_rt_trap(WASM_RT_TRAP_CALL_INDIRECT);
  }
  return index;
}

template <typename T>
constexpr wasm_rt_type_t wasm_type() {
  // Every invoke wrapper passes and returns only 32-bit integers, so each argument and each result
  // maps to i32.
  return WASM_RT_I32;
}

template <typename R, typename... A>
uint32_t func_type_id() {
  // Registered once per signature. The registry gives the same id to identical signatures, so this
  // id can be compared with the func_type stored in a table entry.
  static const uint32_t id = [] {
    if constexpr (std::is_void_v<R>) {
      return wasm_rt_register_func_type(sizeof...(A), 0, wasm_type<A>()...);
    } else {
      return wasm_rt_register_func_type(sizeof...(A), 1, wasm_type<A>()..., wasm_type<R>());
    }
  }();
  return id;
}

// Emscripten's setjmp/longjmp trampoline: calls a table entry; a longjmp out
// of it restores the stack pointer and tells the module through setThrew.
template <typename R, typename... A>
R invoke(Z_env_instance_t* env, uint32_t index, A... args) {
  Z_pdfium_instance_t* module = env->module;
  const uint32_t stack_pointer = Z_pdfiumZ_emscripten_stack_get_current(module);
  // The frame lives on this C++ stack and is linked in as the innermost target for
  // _emscripten_throw_longjmp. It must be unlinked on every way out, or a later longjmp would jump
  // into a frame that has already returned.
  qv_host::LongjmpFrame frame;
  frame.previous = qv_host::longjmp_top();
  qv_host::longjmp_top() = &frame;
  // _setjmp returns 0 on the way in and 1 when _emscripten_throw_longjmp jumps back here.
  if (_setjmp(frame.buf) == 0) {
    table_entry_check(module, index, func_type_id<R, A...>());
    const wasm_rt_funcref_t& entry = module->w2c___indirect_function_table.data[index];
    if constexpr (std::is_void_v<R>) {
      reinterpret_cast<void (*)(void*, A...)>(entry.func)(entry.module_instance, args...);
      qv_host::longjmp_top() = frame.previous;
      return;
    } else {
      R result = reinterpret_cast<R (*)(void*, A...)>(entry.func)(entry.module_instance, args...);
      qv_host::longjmp_top() = frame.previous;
      return result;
    }
  }
  // Reached only after a longjmp. The frames being unwound never returned, so the stack pointer
  // saved before the call is restored. setThrew then lets the module's own code see the jump, and
  // the result is zero.
  qv_host::longjmp_top() = frame.previous;
  Z_pdfiumZ__emscripten_stack_restore(module, stack_pointer);
  Z_pdfiumZ_setThrew(module, 1, 0);
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace

extern "C" {

// Both failure paths end the current module call with a trap rather than ending the host process.
void Z_envZ___assert_fail(Z_env_instance_t*, u32, u32, u32, u32) { wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE); }
void Z_envZ__abort_js(Z_env_instance_t*) { wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE); }

void Z_envZ__emscripten_memcpy_js(Z_env_instance_t* env, u32 dest, u32 src, u32 count) {
  wasm_rt_memory_t& memory = memory_of(env);
  if (!in_bounds(memory, dest, count) || !in_bounds(memory, src, count)) wasm_rt_trap(WASM_RT_TRAP_OOB);
  // memmove is used because the module may copy between overlapping ranges.
  std::memmove(memory.data + dest, memory.data + src, count);
}

void Z_envZ__emscripten_throw_longjmp(Z_env_instance_t*) {
  qv_host::LongjmpFrame* top = qv_host::longjmp_top();
  // A longjmp with no invoke frame on this thread has nowhere to land, so the call traps.
  if (top == nullptr) wasm_rt_trap(WASM_RT_TRAP_UNCAUGHT_EXCEPTION);
  _longjmp(top->buf, 1);
}

void Z_envZ__gmtime_js(Z_env_instance_t* env, u32 time_low, u32 time_high, u32 tm_address) {
  time_t moment = time_from_pair(time_low, time_high);
  struct tm tm {};
  gmtime_r(&moment, &tm);
  store_tm(memory_of(env), tm_address, tm, false);
}

void Z_envZ__localtime_js(Z_env_instance_t* env, u32 time_low, u32 time_high, u32 tm_address) {
  time_t moment = time_from_pair(time_low, time_high);
  struct tm tm {};
  localtime_r(&moment, &tm);
  store_tm(memory_of(env), tm_address, tm, true);
}

void Z_envZ__tzset_js(Z_env_instance_t* env, u32 timezone_address, u32 daylight_address, u32 std_name, u32 dst_name) {
  wasm_rt_memory_t& memory = memory_of(env);
  // Offsets are taken at January 1 and July 1 of the current year; tm_isdst of -1 lets mktime
  // decide daylight time. The one further west is standard, which covers both hemispheres. At
  // UTC+1 with summer time: winter -60, summer -120, timezone -3600, daylight 1, std name
  // UTC+0100, dst name UTC+0200. Without daylight time both offsets match, so both names are the
  // same.
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  struct tm january {};
  january.tm_year = local.tm_year;
  january.tm_mday = 1;
  january.tm_isdst = -1;
  struct tm july = january;
  july.tm_mon = 6;
  long winter = offset_west_minutes(mktime(&january));
  long summer = offset_west_minutes(mktime(&july));
  long standard = winter > summer ? winter : summer;
  store_u32(memory, timezone_address, static_cast<uint32_t>(standard * 60));
  store_u32(memory, daylight_address, winter != summer ? 1 : 0);
  if (summer < winter) {
    store_zone_name(memory, std_name, winter);
    store_zone_name(memory, dst_name, summer);
  } else {
    store_zone_name(memory, dst_name, winter);
    store_zone_name(memory, std_name, summer);
  }
}

f64 Z_envZ_emscripten_date_now(Z_env_instance_t*) {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  // Milliseconds since the epoch as a double, with the microseconds kept as a fraction.
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) / 1000.0;
}

// Emscripten's growth rule: at least the request, else 20% more (at most
// 96 MiB more), rounded to whole pages, never past the module's maximum.
u32 Z_envZ_emscripten_resize_heap(Z_env_instance_t* env, u32 requested) {
  wasm_rt_memory_t& memory = memory_of(env);
  const uint64_t old_size = memory.size;
  const uint64_t max_size = uint64_t{memory.max_pages} * qv_host::kWasmPageBytes;
  // Returns 1 for success and 0 for failure; a request not above the current size succeeds without
  // growing.
  if (requested <= old_size) return 1;
  if (requested > max_size) return 0;
  // Tries growth of 20%, then 10%, then 5% over the old size. For an old size of 100 MiB and a
  // request of 101 MiB, the first target is 120 MiB, rounded up to whole pages and capped at the
  // maximum. A smaller step is tried only when grow_memory refuses.
  for (int cut_down = 1; cut_down <= 4; cut_down *= 2) {
    uint64_t grown = static_cast<uint64_t>(static_cast<double>(old_size) * (1.0 + 0.2 / cut_down));
    grown = std::min<uint64_t>(grown, uint64_t{requested} + 100663296);
    uint64_t target = std::max<uint64_t>(requested, grown);
    target = (target + qv_host::kWasmPageBytes - 1) / qv_host::kWasmPageBytes * qv_host::kWasmPageBytes;
    target = std::min(target, max_size);
    auto delta = static_cast<uint32_t>((target - old_size) / qv_host::kWasmPageBytes);
    if (qv_host::grow_memory(&memory, delta)) return 1;
  }
  return 0;
}

// Each name gives the return type and then the parameters: i for a u32, v for none. All go through
// invoke, which turns a longjmp out of the call into setThrew.
u32 Z_envZ_invoke_ii(Z_env_instance_t* env, u32 index, u32 a) { return invoke<u32>(env, index, a); }
u32 Z_envZ_invoke_iii(Z_env_instance_t* env, u32 index, u32 a, u32 b) { return invoke<u32>(env, index, a, b); }
u32 Z_envZ_invoke_iiii(Z_env_instance_t* env, u32 index, u32 a, u32 b, u32 c) {
  return invoke<u32>(env, index, a, b, c);
}
u32 Z_envZ_invoke_iiiii(Z_env_instance_t* env, u32 index, u32 a, u32 b, u32 c, u32 d) {
  return invoke<u32>(env, index, a, b, c, d);
}
void Z_envZ_invoke_v(Z_env_instance_t* env, u32 index) { invoke<void>(env, index); }
void Z_envZ_invoke_vi(Z_env_instance_t* env, u32 index, u32 a) { invoke<void>(env, index, a); }
void Z_envZ_invoke_vii(Z_env_instance_t* env, u32 index, u32 a, u32 b) { invoke<void>(env, index, a, b); }
void Z_envZ_invoke_viii(Z_env_instance_t* env, u32 index, u32 a, u32 b, u32 c) { invoke<void>(env, index, a, b, c); }
void Z_envZ_invoke_viiii(Z_env_instance_t* env, u32 index, u32 a, u32 b, u32 c, u32 d) {
  invoke<void>(env, index, a, b, c, d);
}
void Z_envZ_invoke_viiiiiiiii(Z_env_instance_t* env, u32 index, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h,
                              u32 i) {
  invoke<void>(env, index, a, b, c, d, e, f, g, h, i);
}

// No environment variables reach the module.
u32 Z_wasi_snapshot_preview1Z_environ_get(Z_wasi_snapshot_preview1_instance_t*, u32, u32) { return 0; }
// The module is told there are zero variables taking zero bytes, so environ_get has nothing to
// write.
u32 Z_wasi_snapshot_preview1Z_environ_sizes_get(Z_wasi_snapshot_preview1_instance_t* wasi, u32 count, u32 size) {
  store_u32(memory_of(wasi), count, 0);
  store_u32(memory_of(wasi), size, 0);
  return 0;
}
// The module's own console output is dropped: the library writes nothing.
u32 Z_wasi_snapshot_preview1Z_fd_write(Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd, u32 iov, u32 iov_count,
                                       u32 written_address) {
  if (fd != 1 && fd != 2) return kEBADF;
  wasm_rt_memory_t& memory = memory_of(wasi);
  uint32_t total = 0;
  // Descriptors other than 1 and 2 were refused with EBADF above. Each iovec's length sits 4 bytes
  // into its 8-byte record; the lengths are summed and reported as written, though the buffers are
  // never read.
  for (uint32_t i = 0; i < iov_count; ++i) total += load_u32(memory, iov + 8 * i + 4);
  store_u32(memory, written_address, total);
  return 0;
}

}  // extern "C"
