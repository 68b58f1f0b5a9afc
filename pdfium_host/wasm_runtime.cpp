// The wasm2c runtime: linear memories in guard-page mode, function tables,
// function types and traps. Written for this host; only what the generated
// module and the host call is provided.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host_internal.h"

namespace qv_host {
namespace {

// Only reported back by wasm_rt_is_initialized; nothing else here checks it.
std::atomic<bool> g_initialized{false};

// The base of every live linear memory, so the fault handler knows a fault
// inside any instance's reservation. A slot is claimed when a memory is
// allocated and cleared when it is freed; every reservation has the same size.
constexpr size_t kMaxReservations = 128;
// Read without locks by the fault handler. A memory whose base cannot get one of the 128 slots is
// refused by wasm_rt_allocate_memory.
std::atomic<uint8_t*> g_reservations[kMaxReservations];

bool register_reservation(uint8_t* base) {
  for (auto& slot : g_reservations) {
    uint8_t* expected = nullptr;
    // Claims the first empty slot atomically, so two threads allocating at once never take the
    // same slot.
    if (slot.compare_exchange_strong(expected, base, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void unregister_reservation(uint8_t* base) {
  for (auto& slot : g_reservations) {
    uint8_t* expected = base;
    // Clears only the slot holding this base; a base that was never registered leaves every slot
    // alone.
    if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
  }
}

// Every module call reads these; the initial-exec model makes that a plain
// load instead of a call into the dynamic loader.
#define QV_TLS thread_local __attribute__((tls_model("initial-exec")))
// Where a trap on this thread lands. TrapScope sets it, and it is null outside a guarded call,
// which is how wasm_rt_trap and on_fault tell the two cases apart.
QV_TLS sigjmp_buf* tl_trap_target = nullptr;
QV_TLS wasm_rt_trap_t tl_trap_code = WASM_RT_TRAP_NONE;
// The innermost invoke frame for _emscripten_throw_longjmp, linked to outer frames through each
// frame's previous.
QV_TLS LongjmpFrame* tl_longjmp_top = nullptr;
// Lowest address of this thread's stack. It stays 0 if that could not be found, which turns off
// the stack-guard check.
QV_TLS uintptr_t tl_stack_low = 0;
QV_TLS bool tl_thread_prepared = false;

// The handlers in place before ours, saved so that faults not caused by the module still reach
// them.
struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

bool in_reservation(uintptr_t address) {
  for (const auto& slot : g_reservations) {
    auto base = reinterpret_cast<uintptr_t>(slot.load(std::memory_order_acquire));
    // Unsigned subtraction makes one comparison cover the upper end, while the first test rejects
    // addresses below base.
    if (base != 0 && address >= base && address - base < kReservationBytes) return true;
  }
  return false;
}

// Faults just below the thread's stack are stack exhaustion inside the module.
bool in_stack_guard(uintptr_t address) {
  constexpr uintptr_t kSlack = 256 * 1024;
  // Accepts faults from 256 KiB below the stack's low end up to 16 KiB above it. With a low end of
  // 0x70000000, that is 0x6FFC0000 up to 0x70003FFF.
  return tl_stack_low != 0 && address < tl_stack_low + 16 * 1024 && address + kSlack >= tl_stack_low;
}

void pass_on(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = sig == SIGSEGV ? g_previous_segv : g_previous_bus;
  // A previous SA_SIGINFO handler gets all three arguments; a plain handler gets only the signal
  // number.
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    // Restore the default action; returning re-runs the faulting instruction.
    signal(sig, SIG_DFL);
    return;
  }
  previous.sa_handler(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only faults while this thread is inside a guarded module call can become traps; all others go
  // to the previous handler.
  if (tl_trap_target != nullptr) {
    if (in_reservation(address)) {
      tl_trap_code = WASM_RT_TRAP_OOB;
      // Jumps straight out of the signal handler to the guarded call's sigsetjmp;
      // TrapScope::landed then fixes up the signal mask.
      siglongjmp(*tl_trap_target, 1);
    }
    if (in_stack_guard(address)) {
      tl_trap_code = WASM_RT_TRAP_EXHAUSTION;
      siglongjmp(*tl_trap_target, 1);
    }
  }
  pass_on(sig, info, context);
}

std::atomic<bool> g_handler_installed{false};

void install_fault_handler() {
  // Fast path after the first install. call_once makes concurrent first calls install only once,
  // so the saved previous handlers are never overwritten with our own.
  if (g_handler_installed.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // SA_ONSTACK runs the handler on the alternate stack from prepare_thread, which lets a
    // stack-exhaustion fault be handled at all.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous_segv);
    sigaction(SIGBUS, &action, &g_previous_bus);
    g_handler_installed.store(true, std::memory_order_release);
  });
}

// Each thread that enters the module gets an alternate signal stack (so the
// handler can run when the thread's own stack is exhausted) and knows where
// its stack ends.
void prepare_thread() {
  // Runs once per thread; a thread that already has an alternate stack keeps it.
  if (tl_thread_prepared) return;
  tl_thread_prepared = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    constexpr size_t kAltStackBytes = 64 * 1024;
    // Never unmapped: the stack must outlive every signal the thread may take.
    void* memory = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
      stack_t alt{};
      alt.ss_sp = memory;
      alt.ss_size = kAltStackBytes;
      sigaltstack(&alt, nullptr);
    }
  }
  pthread_attr_t attr;
  // pthread_getattr_np is a GNU extension. If it fails, tl_stack_low stays 0 and a stack overflow
  // is passed on as an ordinary fault.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) tl_stack_low = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attr);
  }
}

// Signatures registered with wasm_rt_register_func_type. An id is the index here plus one, so 0 is
// never a valid id.
struct FuncType {
  std::vector<wasm_rt_type_t> params;
  std::vector<wasm_rt_type_t> results;
};
std::mutex g_func_types_mutex;
std::vector<FuncType> g_func_types;

}  // namespace

// The destructor restores the outer trap target and landed restores the outer longjmp top. Both
// are saved so that a nested scope, from a callback that calls the module again, hands them back
// to the outer call.
TrapScope::TrapScope(sigjmp_buf* target) : previous_(tl_trap_target), previous_longjmp_top_(tl_longjmp_top) {
  prepare_thread();
  install_fault_handler();
  // The thread and handler setup come first, so the target is set only once a fault can actually
  // reach it.
  tl_trap_code = WASM_RT_TRAP_NONE;
  tl_trap_target = target;
}

TrapScope::~TrapScope() { tl_trap_target = previous_; }

// Called after a jump back to the scope's target. Leaving the signal handler by siglongjmp can
// leave SIGSEGV and SIGBUS blocked, so both are unblocked to let the next fault reach on_fault.
void TrapScope::landed() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGSEGV);
  sigaddset(&set, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Frames of an outer module call (a callback that called in again) stay.
  tl_longjmp_top = previous_longjmp_top_;
}

wasm_rt_trap_t trap_code() { return tl_trap_code; }

LongjmpFrame*& longjmp_top() { return tl_longjmp_top; }

bool grow_memory(wasm_rt_memory_t* memory, uint32_t delta_pages) {
  uint64_t new_pages = uint64_t{memory->pages} + delta_pages;
  // 65535 pages is the ceiling whatever the module's own maximum; zero growth succeeds without a
  // system call.
  if (new_pages > memory->max_pages || new_pages > 65535) return false;
  if (delta_pages == 0) return true;
  uint64_t new_size = new_pages * kWasmPageBytes;
  // Only the bytes past the current size, inside the region already reserved, become accessible.
  // The base never moves, so pointers into memory stay valid. For 256 pages growing by 16, pages
  // 256 to 271 are opened.
  if (mprotect(memory->data + memory->size, new_size - memory->size, PROT_READ | PROT_WRITE) != 0) return false;
  memory->pages = static_cast<uint32_t>(new_pages);
  memory->size = static_cast<uint32_t>(new_size);
  return true;
}

}  // namespace qv_host

using namespace qv_host;

extern "C" {

void wasm_rt_init(void) { g_initialized.store(true); }

bool wasm_rt_is_initialized(void) { return g_initialized.load(); }

void wasm_rt_free(void) {}

void wasm_rt_trap(wasm_rt_trap_t code) {
  if (tl_trap_target == nullptr) {
    // With no guarded call to return to, a trap ends the process.
    std::fprintf(stderr, "pdfium: trap %d outside a guarded call\n", static_cast<int>(code));
    std::abort();
  }
  tl_trap_code = code;
  siglongjmp(*tl_trap_target, 1);
}

const char* wasm_rt_strerror(wasm_rt_trap_t code) {
  switch (code) {
    case WASM_RT_TRAP_NONE:
      return "no error";
    case WASM_RT_TRAP_OOB:
      return "out-of-bounds access";
    case WASM_RT_TRAP_INT_OVERFLOW:
      return "integer overflow";
    case WASM_RT_TRAP_DIV_BY_ZERO:
      return "integer divide by zero";
    case WASM_RT_TRAP_INVALID_CONVERSION:
      return "invalid conversion to integer";
    case WASM_RT_TRAP_UNREACHABLE:
      return "unreachable executed";
    case WASM_RT_TRAP_CALL_INDIRECT:
      return "invalid indirect call";
    case WASM_RT_TRAP_UNCAUGHT_EXCEPTION:
      return "uncaught exception";
    default:
      // Stack exhaustion and any code not listed share this text.
      return "call stack exhausted";
  }
}

uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...) {
  FuncType type;
  va_list args;
  va_start(args, results);
  // Types arrive as varargs promoted to int.
  for (uint32_t i = 0; i < params; ++i) type.params.push_back(static_cast<wasm_rt_type_t>(va_arg(args, int)));
  for (uint32_t i = 0; i < results; ++i) type.results.push_back(static_cast<wasm_rt_type_t>(va_arg(args, int)));
  va_end(args);
  std::lock_guard lock(g_func_types_mutex);
  // A linear search under the lock gives an identical signature its existing id.
  for (size_t i = 0; i < g_func_types.size(); ++i) {
    if (g_func_types[i].params == type.params && g_func_types[i].results == type.results) {
      return static_cast<uint32_t>(i + 1);
    }
  }
  g_func_types.push_back(std::move(type));
  return static_cast<uint32_t>(g_func_types.size());
}

void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages) {
  // The whole reservation is mapped inaccessible and without swap backing; only grow_memory makes
  // pages usable. Any access past size therefore faults inside the reservation and becomes an OOB
  // trap.
  void* base = mmap(nullptr, kReservationBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) wasm_rt_trap(WASM_RT_TRAP_OOB);
  memory->data = static_cast<uint8_t*>(base);
  memory->pages = 0;
  memory->size = 0;
  memory->max_pages = max_pages;
  // on_fault would not recognise unregistered memory, so the mapping is released and the
  // allocation traps.
  if (!register_reservation(memory->data)) {
    munmap(base, kReservationBytes);
    memory->data = nullptr;
    wasm_rt_trap(WASM_RT_TRAP_OOB);
  }
  if (!grow_memory(memory, initial_pages)) wasm_rt_trap(WASM_RT_TRAP_OOB);
}

void wasm_rt_free_memory(wasm_rt_memory_t* memory) {
  if (memory->data == nullptr) return;
  // The slot is cleared before unmapping, so a later mapping at the same addresses is not mistaken
  // for a module memory.
  unregister_reservation(memory->data);
  munmap(memory->data, kReservationBytes);
  memory->data = nullptr;
  memory->pages = memory->size = 0;
}

void wasm_rt_allocate_funcref_table(wasm_rt_funcref_table_t* table, uint32_t elements, uint32_t max_elements) {
  // calloc zero-fills, leaving every slot empty for table_entry_check. At least one element is
  // allocated, so zero elements still give a non-null pointer.
  table->data = static_cast<wasm_rt_funcref_t*>(std::calloc(elements ? elements : 1, sizeof(wasm_rt_funcref_t)));
  if (table->data == nullptr) wasm_rt_trap(WASM_RT_TRAP_OOB);
  table->size = elements;
  table->max_size = max_elements;
}

void wasm_rt_free_funcref_table(wasm_rt_funcref_table_t* table) {
  std::free(table->data);
  table->data = nullptr;
  table->size = 0;
}

uint32_t wasm_rt_grow_funcref_table(wasm_rt_funcref_table_t* table, uint32_t delta, wasm_rt_funcref_t init) {
  uint32_t old_size = table->size;
  uint64_t new_size = uint64_t{old_size} + delta;
  // Returns the old size on success. Returns UINT32_MAX when the new size passes max_size or
  // realloc fails; a failed realloc leaves the old table in place.
  if (new_size > table->max_size) return UINT32_MAX;
  if (delta == 0) return old_size;
  auto* data = static_cast<wasm_rt_funcref_t*>(std::realloc(table->data, new_size * sizeof(wasm_rt_funcref_t)));
  if (data == nullptr) return UINT32_MAX;
  // Every new slot gets init.
  for (uint64_t i = old_size; i < new_size; ++i) data[i] = init;
  table->data = data;
  table->size = static_cast<uint32_t>(new_size);
  return old_size;
}

}  // extern "C"
