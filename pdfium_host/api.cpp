// PDFium's C API with host pointers, over the module's 32-bit addresses.
//
// Several instances of the module may exist at once, each with its own
// linear memory, function table, open files, document buffers and lock; a
// thread chooses the instance its calls go to (QVHost_SelectInstance), and
// instance 0 serves every thread that chose none. A trap stops only the
// instance it happened in.
//
// Handles handed out carry their instance and its generation in their upper
// 32 bits, so a handle from another instance, from an instance that has since
// trapped, or a value that was never a handle reaches the module as NULL,
// never as a stale pointer into a fresh instance. Buffers and strings are
// copied into and out of linear memory. The calls into one instance are
// serialised by its mutex: the module is not thread-safe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "fpdf_api.h"
#include "host_internal.h"

// C linkage and default visibility export each function under PDFium's own name, so callers link
// against this file as if it were the library.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A caller-owned pixel buffer and its copy in linear memory; bytes is stride times height, and
// only the module copy is freed here.
struct HostBitmap {
  void* host_buffer;
  uint32_t module_buffer;
  size_t bytes;
};

// Instance numbers fit the top byte of a handle's tag.
constexpr int kMaxInstances = 64;
// The tag is id << 24 | generation: instance 3 at generation 5 has tag 0x03000005, so module
// address 0x1000 becomes the handle 0x0300000500001000.
constexpr uint32_t kGenerationMask = 0xFFFFFF;

struct Host {
  // Re-entrant for the thread that holds it: a WriteBlock callback may call
  // back into the API while a save is under way.
  std::recursive_mutex mutex;
  const int id;
  // Owned: created by create_instance, freed by discard_instance.
  Z_pdfium_instance_t* module = nullptr;
  Z_env_instance_t env{};
  Z_wasi_snapshot_preview1_instance_t wasi{};
  // The module's open-file table, handed to both the env and the WASI imports.
  qv_host::ModuleFiles* files = qv_host::make_module_files();
  // Between QVHost_CreateInstance and QVHost_DestroyInstance; instance 0
  // always. Changed under the instance table's mutex.
  bool live = false;
  // Cleared by any trap or failed start; call() checks it before entering the module.
  bool usable = false;
  // ready_for_load rebuilds a trapped instance only when this is set.
  bool library_initialised = false;
  // Kept across destroy and create, so no handle of an earlier module in
  // this slot ever matches a later one.
  uint32_t generation = 0;
  // An error the host itself found (e.g. the file could not be read), reported
  // by FPDF_GetLastError instead of the module's until the next load.
  long host_error = -1;
  // The function-table slot of write_block_trampoline, written into the module-side writer by
  // FPDF_SaveAsCopy.
  uint32_t write_block_index = 0;
  // Set only while FPDF_SaveAsCopy runs; the trampoline returns 0 while it is null.
  FPDF_FILEWRITE* current_writer = nullptr;
  // Document address to the linear-memory buffer holding its file bytes, freed when the document
  // closes.
  std::unordered_map<uint32_t, uint32_t> document_buffers;
  // Form handle to the module-side form-fill info made for it, freed at exit of the form
  // environment.
  std::unordered_map<uint32_t, uint32_t> form_infos;
  // Bitmap address to its caller buffer; only bitmaps created over a caller's buffer appear here.
  std::unordered_map<uint32_t, HostBitmap> host_bitmaps;

  explicit Host(int number) : id(number) {}
  uint32_t tag() const { return (static_cast<uint32_t>(id) << 24) | generation; }
};

using HostLock = std::lock_guard<std::recursive_mutex>;

// Slots are filled on first use and never emptied: a Host outlives every
// thread that may still name it.
std::atomic<Host*> g_hosts[kMaxInstances];
// Guards slot creation and every change of a Host's live flag.
std::mutex g_hosts_mutex;

// The function-local static makes creation happen once even with concurrent first calls; storing
// it in slot 0 lets QVHost_SelectInstance find it.
Host& host_zero() {
  static Host* zero = [] {
    auto* h = new Host(0);  // never destroyed: PDFium lives until exit
    h->live = true;
    g_hosts[0].store(h, std::memory_order_release);
    return h;
  }();
  return *zero;
}

// The instance this thread's calls go to; none chosen means instance 0.
thread_local __attribute__((tls_model("initial-exec"))) Host* tl_selected = nullptr;

Host& host() { return tl_selected != nullptr ? *tl_selected : host_zero(); }

// No bounds check here; addresses that come from the module are checked with in_bounds first.
uint8_t* at(Z_pdfium_instance_t* module, uint32_t address) { return module->w2c_memory.data + address; }

// Summing in 64 bits keeps a block near the top of memory from wrapping: 0xFFFFFFF0 plus 0x20
// stays above any 32-bit size.
bool in_bounds(Z_pdfium_instance_t* module, uint64_t address, uint64_t length) {
  return address + length <= module->w2c_memory.size;
}

// The table entry's instance pointer is the Host, not the module.
u32 write_block_trampoline(void* entry_instance, u32 /*this*/, u32 data, u32 size) {
  // The module calls through the table entry with the instance pointer stored there, which is &h.
  Host& h = *static_cast<Host*>(entry_instance);
  Z_pdfium_instance_t* module = h.module;
  FPDF_FILEWRITE* writer = h.current_writer;
  // 0 tells the module the write failed: no save under way, a writer without WriteBlock, or a
  // block outside linear memory.
  if (writer == nullptr || writer->WriteBlock == nullptr || !in_bounds(module, data, size)) return 0;
  return static_cast<u32>(writer->WriteBlock(writer, at(module, data), size));
}

// The maps are cleared without freeing their entries, since the memory they point into is gone;
// live, generation and library_initialised are left for the caller.
void discard_instance(Host& h) {
  if (h.module != nullptr) {
    Z_pdfium_free(h.module);
    delete h.module;
    h.module = nullptr;
  }
  h.usable = false;
  qv_host::close_module_files(h.files);
  h.document_buffers.clear();
  h.form_infos.clear();
  h.host_bitmaps.clear();
}

// Runs `body` on the module under a trap target. A trap marks the instance
// unusable and yields `failure`. The body must own nothing that needs a
// destructor: a trap jumps over its frames.
template <typename R, typename F>
R run_guarded(Host& h, R failure, F&& body) {
  // A trap jumps back to this point and sigsetjmp then returns nonzero; the 0 argument means the
  // signal mask is not saved or restored.
  sigjmp_buf target;
  qv_host::TrapScope scope(&target);
  if (sigsetjmp(target, 0) != 0) {
    scope.landed();
    // The instance stays unusable until ready_for_load or ensure_library builds a fresh one.
    h.usable = false;
    return failure;
  }
  return body(h.module);
}

bool create_instance(Host& h) {
  static std::once_flag module_once;
  // Runtime and module initialisation happen once per process, shared by all instances.
  std::call_once(module_once, [] {
    wasm_rt_init();
    Z_pdfium_init_module();
  });
  // Any old module goes first, so a rebuild after a trap starts from fresh linear memory.
  discard_instance(h);
  h.module = new Z_pdfium_instance_t{};
  h.env = {h.module, h.files};
  h.wasi = {h.module, h.files};
  // The generation wraps within 24 bits: 0xFFFFFF plus 1 gives 0, which the next line turns into
  // 1.
  h.generation = (h.generation + 1) & kGenerationMask;
  if (h.generation == 0) h.generation = 1;  // a tag of 0 would match non-handles
  h.usable = true;
  // A trap while instantiating or running constructors leaves started false.
  bool started = run_guarded(h, false, [&h](Z_pdfium_instance_t* module) {
    Z_pdfium_instantiate(module, &h.env, &h.wasi);
    Z_pdfiumZ_emscripten_stack_init(module);
    Z_pdfiumZ___wasm_call_ctors(module);
    return true;
  });
  if (!started) {
    h.usable = false;
    return false;
  }
  // Three i32 parameters and one i32 result, matching the trampoline's (this, data, size)
  // returning u32.
  const uint32_t type = wasm_rt_register_func_type(3, 1, WASM_RT_I32, WASM_RT_I32, WASM_RT_I32, WASM_RT_I32);
  wasm_rt_funcref_t entry{type, reinterpret_cast<wasm_rt_function_ptr_t>(&write_block_trampoline), &h};
  // The table grows by one entry carrying &h, so the trampoline finds its Host; UINT32_MAX means
  // the table could not grow.
  h.write_block_index = wasm_rt_grow_funcref_table(&h.module->w2c___indirect_function_table, 1, entry);
  if (h.write_block_index == UINT32_MAX) {
    h.usable = false;
    return false;
  }
  return true;
}

bool ensure_library(Host& h) {
  // An unusable instance is rebuilt first; FPDF_InitLibrary then runs on each call.
  if (!h.usable && !create_instance(h)) return false;
  h.library_initialised = run_guarded(h, false, [](Z_pdfium_instance_t* module) {
    Z_pdfiumZ_FPDF_InitLibrary(module);
    return true;
  });
  return h.library_initialised && h.usable;
}

uint32_t raw(const Host& h, const void* handle) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  // Null, a handle from another instance and one from an earlier generation of this slot all
  // become 0.
  if (value == 0 || (value >> 32) != h.tag()) return 0;
  // The lower 32 bits are the module address.
  return static_cast<uint32_t>(value);
}

template <typename T>
T wrap(const Host& h, uint32_t address) {
  // A null address from the module stays null instead of becoming a tagged zero.
  if (address == 0) return nullptr;
  return reinterpret_cast<T>((static_cast<uintptr_t>(h.tag()) << 32) | address);
}

// Calls `body` with the lock held when the instance is usable.
template <typename R, typename F>
R call(R failure, F&& body) {
  Host& h = host();
  // The recursive mutex lets a callback running under this lock call back in.
  HostLock lock(h.mutex);
  // An unusable instance returns failure without entering the module.
  if (!h.usable) return failure;
  return run_guarded(h, failure, [&](Z_pdfium_instance_t* module) { return body(h, module); });
}

template <typename F>
void call_void(F&& body) {
  // 0 is a dummy result for the void wrappers.
  call(0, [&](Host& h, Z_pdfium_instance_t* module) {
    body(h, module);
    return 0;
  });
}

// Linear-memory copies; 0 when the module is out of memory.
uint32_t copy_in(Z_pdfium_instance_t* module, const void* data, size_t length) {
  // Lengths within 16 of UINT32_MAX are refused; a zero length allocates one byte so a nonzero
  // address still means success.
  if (length > UINT32_MAX - 16) return 0;
  uint32_t address = Z_pdfiumZ_malloc(module, static_cast<u32>(length ? length : 1));
  if (address != 0 && length != 0) std::memcpy(at(module, address), data, length);
  return address;
}

uint32_t copy_string(Z_pdfium_instance_t* module, const char* text) {
  if (text == nullptr) return 0;
  // strlen + 1 copies the terminator; a null string gives address 0.
  return copy_in(module, text, std::strlen(text) + 1);
}

void release(Z_pdfium_instance_t* module, uint32_t address) {
  // Address 0 is ignored, so callers release unconditionally.
  if (address != 0) Z_pdfiumZ_free(module, address);
}

// Scratch space on the module's stack for small out-parameters.
struct StackScratch {
  Z_pdfium_instance_t* module;
  uint32_t saved;
  uint32_t base;
};
// The saved stack pointer is restored by stack_release, which drops the scratch space.
StackScratch stack_scratch(Z_pdfium_instance_t* module, uint32_t bytes) {
  uint32_t saved = Z_pdfiumZ_emscripten_stack_get_current(module);
  return {module, saved, Z_pdfiumZ__emscripten_stack_alloc(module, bytes)};
}
void stack_release(const StackScratch& scratch) { Z_pdfiumZ__emscripten_stack_restore(scratch.module, scratch.saved); }

// A struct out-parameter: filled on the module's stack, copied out on success.
template <typename T, typename F>
FPDF_BOOL fill_struct(Z_pdfium_instance_t* module, T* out, F&& fill) {
  // A null out-parameter passes address 0 to the module.
  if (out == nullptr) return static_cast<FPDF_BOOL>(fill(0u));
  StackScratch s = stack_scratch(module, sizeof(T));
  auto ok = static_cast<FPDF_BOOL>(fill(s.base));
  // Copied out only when the module reports success.
  if (ok) std::memcpy(out, at(module, s.base), sizeof(T));
  stack_release(s);
  return ok;
}

template <typename T>
T load(Z_pdfium_instance_t* module, uint32_t address) {
  // memcpy avoids unaligned reads from linear memory.
  T value;
  std::memcpy(&value, at(module, address), sizeof(T));
  return value;
}

// A buffer filled by the module, then copied out up to `capacity` bytes.
template <typename F>
unsigned long fill_buffer(Z_pdfium_instance_t* module, void* buffer, unsigned long capacity, F&& fill) {
  // A null buffer or zero capacity asks the module for the size only, passing address 0 and length
  // 0.
  if (buffer == nullptr || capacity == 0) return fill(0u, 0u);
  uint32_t scratch = Z_pdfiumZ_malloc(module, static_cast<u32>(capacity));
  // When scratch cannot be had, 0 is returned, as if nothing were needed.
  if (scratch == 0) return 0;
  unsigned long needed = fill(scratch, static_cast<u32>(capacity));
  // At most capacity bytes are copied while the full need is returned: needed 40 with capacity 16
  // copies 16 and returns 40.
  std::memcpy(buffer, at(module, scratch), std::min<unsigned long>(needed, capacity));
  release(module, scratch);
  return needed;
}

// Before a drawing call the caller's pixels go into the module copy, so drawing lands on what the
// caller put there.
void bitmap_to_module(Host& h, Z_pdfium_instance_t* module, uint32_t bitmap) {
  auto it = h.host_bitmaps.find(bitmap);
  if (it != h.host_bitmaps.end())
    std::memcpy(at(module, it->second.module_buffer), it->second.host_buffer, it->second.bytes);
}

// After a drawing call the module copy goes back to the caller's buffer.
void bitmap_to_host(Host& h, Z_pdfium_instance_t* module, uint32_t bitmap) {
  auto it = h.host_bitmaps.find(bitmap);
  if (it != h.host_bitmaps.end())
    std::memcpy(it->second.host_buffer, at(module, it->second.module_buffer), it->second.bytes);
}

// Takes ownership of buffer: freed when the load fails, recorded for FPDF_CloseDocument when it
// succeeds.
FPDF_DOCUMENT load_from_module_buffer(Host& h, uint32_t buffer, uint64_t size, FPDF_BYTESTRING password) {
  // Stays true only when the body is left by a trap.
  bool trapped = true;
  FPDF_DOCUMENT document = run_guarded(h, FPDF_DOCUMENT{nullptr}, [&](Z_pdfium_instance_t* module) {
    uint32_t secret = copy_string(module, password);
    uint32_t loaded = Z_pdfiumZ_FPDF_LoadMemDocument64(module, buffer, static_cast<u32>(size), secret);
    release(module, secret);
    if (loaded == 0) {
      release(module, buffer);
    } else {
      h.document_buffers[loaded] = buffer;
    }
    trapped = false;
    return wrap<FPDF_DOCUMENT>(h, loaded);
  });
  // A document that breaks the engine is reported as a format error.
  if (trapped) h.host_error = FPDF_ERR_FORMAT;
  return document;
}

// A trap leaves the instance unusable; starting on a new document is a safe
// point to make a fresh one, since no handle of the old one can reach it.
bool ready_for_load(Host& h) {
  // Clears the host error so FPDF_GetLastError reports this load's outcome.
  h.host_error = -1;
  if (h.usable) return true;
  // Only a live instance whose library was initialised is rebuilt; otherwise the load fails with
  // FPDF_ERR_UNKNOWN.
  if (h.live && h.library_initialised && ensure_library(h)) return true;
  h.host_error = FPDF_ERR_UNKNOWN;
  return false;
}

}  // namespace

QV_EXPORT void FPDF_InitLibrary(void) {
  Host& h = host();
  HostLock lock(h.mutex);
  // A destroyed instance still selected by this thread is left alone.
  if (h.live) ensure_library(h);
}

QV_EXPORT int QVHost_CreateInstance(void) {
  // Ensures slot 0 holds instance 0 before the scan, which starts at 1.
  host_zero();
  Host* h = nullptr;
  {
    std::lock_guard table(g_hosts_mutex);
    // Takes the lowest slot that is not live, creating Host objects only as needed; setting live
    // under the table lock keeps two callers from taking one slot.
    for (int id = 1; id < kMaxInstances && h == nullptr; ++id) {
      Host* slot = g_hosts[id].load(std::memory_order_acquire);
      if (slot == nullptr) {
        slot = new Host(id);
        g_hosts[id].store(slot, std::memory_order_release);
      }
      if (!slot->live) {
        slot->live = true;
        h = slot;
      }
    }
  }
  if (h == nullptr) return -1;
  // Started outside the table's lock, so several instances start at once.
  bool started = false;
  {
    HostLock lock(h->mutex);
    started = ensure_library(*h);
    if (!started) {
      // On failure the module is discarded and library_initialised cleared, so ready_for_load will
      // not rebuild this slot.
      discard_instance(*h);
      h->library_initialised = false;
    }
  }
  if (!started) {
    std::lock_guard table(g_hosts_mutex);
    // live is cleared under the table lock, as every change of live is, making the slot free
    // again.
    h->live = false;
    return -1;
  }
  return h->id;
}

QV_EXPORT void QVHost_DestroyInstance(int instance) {
  // Instance 0 cannot be destroyed, and out-of-range numbers are ignored.
  if (instance <= 0 || instance >= kMaxInstances) return;
  std::lock_guard table(g_hosts_mutex);
  Host* h = g_hosts[instance].load(std::memory_order_acquire);
  if (h == nullptr || !h->live) return;
  // The table lock is held while taking the instance lock, so no create or select races this
  // destruction.
  HostLock lock(h->mutex);
  discard_instance(*h);
  h->library_initialised = false;
  h->host_error = -1;
  // generation is kept, so handles of this module never match the next module in the slot.
  h->live = false;
}

QV_EXPORT int QVHost_SelectInstance(int instance) {
  Host& zero = host_zero();
  // Returns -1 for numbers out of range and for slots never made or not live.
  if (instance < 0 || instance >= kMaxInstances) return -1;
  Host* h = nullptr;
  {
    std::lock_guard table(g_hosts_mutex);
    h = g_hosts[instance].load(std::memory_order_acquire);
    if (h == nullptr || !h->live) return -1;
  }
  // The previous instance is read before the change, so callers can restore it.
  const int previous = host().id;
  // Instance 0 is stored as nullptr, so host() falls back to host_zero.
  tl_selected = h == &zero ? nullptr : h;
  return previous;
}

QV_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, unsigned long size, FPDF_BYTESTRING password) {
  Host& h = host();
  HostLock lock(h.mutex);
  if (!ready_for_load(h)) return nullptr;
  // Sizes above 0x7fff0000 bytes are refused, as is a null buffer with a nonzero size; a null
  // buffer of size 0 is accepted.
  if (size > 0x7fff0000ul || (data_buf == nullptr && size != 0)) {
    h.host_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  // The copy runs under a trap target, since the module's malloc can trap.
  uint32_t buffer = run_guarded(h, 0u, [&](Z_pdfium_instance_t* module) { return copy_in(module, data_buf, size); });
  if (buffer == 0) {
    // An error already set is kept; otherwise the failed copy reports FPDF_ERR_UNKNOWN.
    if (h.host_error < 0) h.host_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  return load_from_module_buffer(h, buffer, size, password);
}

QV_EXPORT FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password) {
  Host& h = host();
  HostLock lock(h.mutex);
  if (!ready_for_load(h)) return nullptr;
  int fd = file_path == nullptr ? -1 : open(file_path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // Directories, pipes and other non-regular files are refused, as are files above the same size
  // bound as memory loads.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 0x7fff0000) {
    if (fd >= 0) close(fd);
    h.host_error = FPDF_ERR_FILE;
    return nullptr;
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  uint32_t buffer = run_guarded(
      h, 0u, [&](Z_pdfium_instance_t* module) { return Z_pdfiumZ_malloc(module, static_cast<u32>(size ? size : 1)); });
  if (buffer == 0) {
    close(fd);
    h.host_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  // The file is read straight into linear memory; the module keeps that copy
  // until the document is closed.
  uint64_t done = 0;
  while (done < size) {
    // Reads loop over short reads and retry on EINTR; end of file or an error stops early, caught
    // by the size check below.
    ssize_t n = read(fd, at(h.module, buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  close(fd);
  // A file that yielded fewer bytes than fstat reported is refused and its buffer freed.
  if (done != size) {
    run_guarded(h, 0, [&](Z_pdfium_instance_t* module) {
      release(module, buffer);
      return 0;
    });
    h.host_error = FPDF_ERR_FILE;
    return nullptr;
  }
  return load_from_module_buffer(h, buffer, size, password);
}

QV_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  call_void([&](Host& h, Z_pdfium_instance_t* module) {
    // A foreign or stale handle gives 0, and nothing is closed.
    uint32_t doc = raw(h, document);
    if (doc == 0) return;
    Z_pdfiumZ_FPDF_CloseDocument(module, doc);
    auto it = h.document_buffers.find(doc);
    if (it != h.document_buffers.end()) {
      // The file bytes are freed only after the module has closed the document that reads from
      // them.
      release(module, it->second);
      h.document_buffers.erase(it);
    }
  });
}

QV_EXPORT unsigned long FPDF_GetLastError(void) {
  Host& h = host();
  HostLock lock(h.mutex);
  // An error found by the host takes precedence; an unusable instance reports FPDF_ERR_UNKNOWN
  // without entering the module.
  if (h.host_error >= 0) return static_cast<unsigned long>(h.host_error);
  if (!h.usable) return FPDF_ERR_UNKNOWN;
  return run_guarded(h, static_cast<unsigned long>(FPDF_ERR_UNKNOWN), [](Z_pdfium_instance_t* module) {
    return static_cast<unsigned long>(Z_pdfiumZ_FPDF_GetLastError(module));
  });
}

QV_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    // A foreign handle reaches the module as 0, whose own null handling decides the result.
    return static_cast<int>(Z_pdfiumZ_FPDF_GetPageCount(m, raw(h, document)));
  });
}

QV_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  return call(FPDF_PAGE{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_PAGE>(h, Z_pdfiumZ_FPDF_LoadPage(m, raw(h, document), static_cast<u32>(page_index)));
  });
}

QV_EXPORT void FPDF_ClosePage(FPDF_PAGE page) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    if (uint32_t p = raw(h, page)) Z_pdfiumZ_FPDF_ClosePage(m, p);
  });
}

QV_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
  return call(0.0f, [&](Host& h, Z_pdfium_instance_t* m) { return Z_pdfiumZ_FPDF_GetPageWidthF(m, raw(h, page)); });
}

QV_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
  return call(0.0f, [&](Host& h, Z_pdfium_instance_t* m) { return Z_pdfiumZ_FPDF_GetPageHeightF(m, raw(h, page)); });
}

QV_EXPORT int FPDFPage_GetRotation(FPDF_PAGE page) {
  // -1 is returned when the instance is unusable or traps.
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFPage_GetRotation(m, raw(h, page)));
  });
}

QV_EXPORT FPDF_BOOL FPDF_GetPageBoundingBox(FPDF_PAGE page, FS_RECTF* rect) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    // fill_struct copies the rectangle out only when the module reports success.
    return fill_struct(m, rect, [&](u32 out) { return Z_pdfiumZ_FPDF_GetPageBoundingBox(m, raw(h, page), out); });
  });
}

QV_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                     int size_y, int rotate, int flags) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t bmp = raw(h, bitmap);
    // Copy in before drawing and back after, so a bitmap over a caller's buffer sees the result.
    bitmap_to_module(h, m, bmp);
    Z_pdfiumZ_FPDF_RenderPageBitmap(m, bmp, raw(h, page), static_cast<u32>(start_x), static_cast<u32>(start_y),
                                    static_cast<u32>(size_x), static_cast<u32>(size_y), static_cast<u32>(rotate),
                                    static_cast<u32>(flags));
    bitmap_to_host(h, m, bmp);
  });
}

QV_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                            int size_x, int size_y, int rotate, int flags) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t bmp = raw(h, bitmap);
    bitmap_to_module(h, m, bmp);
    Z_pdfiumZ_FPDF_FFLDraw(m, raw(h, form), bmp, raw(h, page), static_cast<u32>(start_x), static_cast<u32>(start_y),
                           static_cast<u32>(size_x), static_cast<u32>(size_y), static_cast<u32>(rotate),
                           static_cast<u32>(flags));
    bitmap_to_host(h, m, bmp);
  });
}

QV_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  return call(FPDF_BITMAP{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BITMAP {
    // Without a caller buffer the module allocates its own pixels, and address 0 is passed.
    if (first_scan == nullptr) {
      return wrap<FPDF_BITMAP>(h, Z_pdfiumZ_FPDFBitmap_CreateEx(m, static_cast<u32>(width), static_cast<u32>(height),
                                                                static_cast<u32>(format), 0, static_cast<u32>(stride)));
    }
    // A caller's buffer: the module draws into its own copy, copied back after each drawing call.
    if (width <= 0 || height <= 0 || stride <= 0) return nullptr;
    // Formed in 64 bits: stride 4000 and height 3000 give 12,000,000 bytes.
    uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    if (bytes > 0x7fff0000u) return nullptr;
    uint32_t buffer = copy_in(m, first_scan, bytes);
    if (buffer == 0) return nullptr;
    uint32_t bmp = Z_pdfiumZ_FPDFBitmap_CreateEx(m, static_cast<u32>(width), static_cast<u32>(height),
                                                 static_cast<u32>(format), buffer, static_cast<u32>(stride));
    if (bmp == 0) {
      release(m, buffer);
      return nullptr;
    }
    // Recorded so each later drawing call syncs this buffer in and out.
    h.host_bitmaps[bmp] = HostBitmap{first_scan, buffer, static_cast<size_t>(bytes)};
    return wrap<FPDF_BITMAP>(h, bmp);
  });
}

QV_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                        FPDF_DWORD color) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t bmp = raw(h, bitmap);
    bitmap_to_module(h, m, bmp);
    auto ok =
        static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFBitmap_FillRect(m, bmp, static_cast<u32>(left), static_cast<u32>(top),
                                                             static_cast<u32>(width), static_cast<u32>(height), color));
    bitmap_to_host(h, m, bmp);
    return ok;
  });
}

QV_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  return call(static_cast<void*>(nullptr), [&](Host& h, Z_pdfium_instance_t* m) -> void* {
    uint32_t bmp = raw(h, bitmap);
    auto it = h.host_bitmaps.find(bmp);
    // A bitmap over a caller's buffer returns that buffer, which the syncing keeps current.
    if (it != h.host_bitmaps.end()) return it->second.host_buffer;
    uint32_t buffer = Z_pdfiumZ_FPDFBitmap_GetBuffer(m, bmp);
    // Linear memory never moves (guard-page mode), so the pointer stays valid.
    return buffer == 0 ? nullptr : at(m, buffer);
  });
}

QV_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFBitmap_GetWidth(m, raw(h, bitmap)));
  });
}

QV_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFBitmap_GetHeight(m, raw(h, bitmap)));
  });
}

QV_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFBitmap_GetStride(m, raw(h, bitmap)));
  });
}

QV_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t bmp = raw(h, bitmap);
    if (bmp == 0) return;
    // The module's bitmap is destroyed before the linear-memory copy of the caller's pixels is
    // freed.
    Z_pdfiumZ_FPDFBitmap_Destroy(m, bmp);
    auto it = h.host_bitmaps.find(bmp);
    if (it != h.host_bitmaps.end()) {
      release(m, it->second.module_buffer);
      h.host_bitmaps.erase(it);
    }
  });
}

QV_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) {
  return call(FPDF_TEXTPAGE{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_TEXTPAGE>(h, Z_pdfiumZ_FPDFText_LoadPage(m, raw(h, page)));
  });
}

QV_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    if (uint32_t tp = raw(h, text_page)) Z_pdfiumZ_FPDFText_ClosePage(m, tp);
  });
}

QV_EXPORT int FPDFText_CountChars(FPDF_TEXTPAGE text_page) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFText_CountChars(m, raw(h, text_page)));
  });
}

QV_EXPORT unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index) {
  return call(0u, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<unsigned int>(Z_pdfiumZ_FPDFText_GetUnicode(m, raw(h, text_page), static_cast<u32>(index)));
  });
}

QV_EXPORT int FPDFText_IsGenerated(FPDF_TEXTPAGE text_page, int index) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFText_IsGenerated(m, raw(h, text_page), static_cast<u32>(index)));
  });
}

QV_EXPORT FPDF_BOOL FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom,
                                        double* top) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    // Four doubles at offsets 0, 8, 16 and 24.
    StackScratch s = stack_scratch(m, 32);
    // A null out-pointer passes address 0 for that slot.
    auto slot = [&](double* out, uint32_t offset) { return out == nullptr ? 0u : s.base + offset; };
    auto ok = static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFText_GetCharBox(
        m, raw(h, text_page), static_cast<u32>(index), slot(left, 0), slot(right, 8), slot(bottom, 16), slot(top, 24)));
    if (ok) {
      *left = load<double>(m, s.base);
      *right = load<double>(m, s.base + 8);
      *bottom = load<double>(m, s.base + 16);
      *top = load<double>(m, s.base + 24);
    }
    stack_release(s);
    return ok;
  });
}

QV_EXPORT int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom,
                                      unsigned short* buffer, int buflen) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t tp = raw(h, text_page);
    // Without a buffer the module is asked for the character count only.
    if (buffer == nullptr || buflen <= 0) {
      return static_cast<int>(Z_pdfiumZ_FPDFText_GetBoundedText(m, tp, left, top, right, bottom, 0, 0));
    }
    // buflen counts UTF-16 units, but fill_buffer works in bytes: buflen 100 gives 200 bytes of
    // scratch, and a return of 37 characters becomes 74 bytes and then 37 again.
    unsigned long chars = fill_buffer(m, buffer, static_cast<unsigned long>(buflen) * 2, [&](u32 scratch, u32 bytes) {
      return static_cast<unsigned long>(
                 Z_pdfiumZ_FPDFText_GetBoundedText(m, tp, left, top, right, bottom, scratch, bytes / 2)) *
             2;
    });
    return static_cast<int>(chars / 2);
  });
}

QV_EXPORT FPDF_PAGEOBJECT FPDFText_GetTextObject(FPDF_TEXTPAGE text_page, int index) {
  return call(FPDF_PAGEOBJECT{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_PAGEOBJECT>(h, Z_pdfiumZ_FPDFText_GetTextObject(m, raw(h, text_page), static_cast<u32>(index)));
  });
}

QV_EXPORT int FPDFPage_CountObjects(FPDF_PAGE page) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFPage_CountObjects(m, raw(h, page)));
  });
}

QV_EXPORT FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index) {
  return call(FPDF_PAGEOBJECT{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_PAGEOBJECT>(h, Z_pdfiumZ_FPDFPage_GetObject(m, raw(h, page), static_cast<u32>(index)));
  });
}

QV_EXPORT int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFFormObj_CountObjects(m, raw(h, form_object)));
  });
}

QV_EXPORT FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object, unsigned long index) {
  return call(FPDF_PAGEOBJECT{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_PAGEOBJECT>(h, Z_pdfiumZ_FPDFFormObj_GetObject(m, raw(h, form_object), static_cast<u32>(index)));
  });
}

QV_EXPORT FPDF_BOOL FPDFFormObj_RemoveObject(FPDF_PAGEOBJECT form_object, FPDF_PAGEOBJECT page_object) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFFormObj_RemoveObject(m, raw(h, form_object), raw(h, page_object)));
  });
}

QV_EXPORT int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFPageObj_GetType(m, raw(h, page_object)));
  });
}

QV_EXPORT unsigned long FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page, FPDF_WCHAR* buffer,
                                            unsigned long length) {
  return call(0ul, [&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t obj = raw(h, text_object);
    uint32_t tp = raw(h, text_page);
    // Here length is passed to fill_buffer as it stands, as a byte count.
    return fill_buffer(m, buffer, length, [&](u32 scratch, u32 bytes) {
      return static_cast<unsigned long>(Z_pdfiumZ_FPDFTextObj_GetText(m, obj, tp, scratch, bytes));
    });
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObj_GetRotatedBounds(FPDF_PAGEOBJECT page_object, FS_QUADPOINTSF* quad_points) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return fill_struct(m, quad_points,
                       [&](u32 out) { return Z_pdfiumZ_FPDFPageObj_GetRotatedBounds(m, raw(h, page_object), out); });
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObj_GetBounds(FPDF_PAGEOBJECT page_object, float* left, float* bottom, float* right,
                                          float* top) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    // Four floats at offsets 0, 4, 8 and 12.
    StackScratch s = stack_scratch(m, 16);
    auto slot = [&](float* out, uint32_t offset) { return out == nullptr ? 0u : s.base + offset; };
    auto ok = static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPageObj_GetBounds(m, raw(h, page_object), slot(left, 0),
                                                                     slot(bottom, 4), slot(right, 8), slot(top, 12)));
    if (ok) {
      *left = load<float>(m, s.base);
      *bottom = load<float>(m, s.base + 4);
      *right = load<float>(m, s.base + 8);
      *top = load<float>(m, s.base + 12);
    }
    stack_release(s);
    return ok;
  });
}

QV_EXPORT int FPDFTextObj_GetTextRenderMode(FPDF_PAGEOBJECT text) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFTextObj_GetTextRenderMode(m, raw(h, text)));
  });
}

// The font is owned by the document; the same font resource gives the same handle.
QV_EXPORT FPDF_FONT FPDFTextObj_GetFont(FPDF_PAGEOBJECT text) {
  return call(FPDF_FONT{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_FONT>(h, Z_pdfiumZ_FPDFTextObj_GetFont(m, raw(h, text)));
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return fill_struct(m, matrix,
                       [&](u32 out) { return Z_pdfiumZ_FPDFPageObj_GetMatrix(m, raw(h, page_object), out); });
  });
}

QV_EXPORT FPDF_BOOL FPDFPage_RemoveObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPage_RemoveObject(m, raw(h, page), raw(h, page_object)));
  });
}

QV_EXPORT void FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_object) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    if (uint32_t obj = raw(h, page_object)) Z_pdfiumZ_FPDFPageObj_Destroy(m, obj);
  });
}

QV_EXPORT FPDF_PAGEOBJECT FPDFPageObj_CreateNewPath(float x, float y) {
  return call(FPDF_PAGEOBJECT{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_PAGEOBJECT>(h, Z_pdfiumZ_FPDFPageObj_CreateNewPath(m, x, y));
  });
}

QV_EXPORT FPDF_BOOL FPDFPath_LineTo(FPDF_PAGEOBJECT path, float x, float y) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPath_LineTo(m, raw(h, path), x, y));
  });
}

QV_EXPORT FPDF_BOOL FPDFPath_Close(FPDF_PAGEOBJECT path) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPath_Close(m, raw(h, path)));
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G,
                                             unsigned int B, unsigned int A) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPageObj_SetFillColor(m, raw(h, page_object), R, G, B, A));
  });
}

QV_EXPORT FPDF_BOOL FPDFPath_SetDrawMode(FPDF_PAGEOBJECT path, int fillmode, FPDF_BOOL stroke) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(
        Z_pdfiumZ_FPDFPath_SetDrawMode(m, raw(h, path), static_cast<u32>(fillmode), static_cast<u32>(stroke)));
  });
}

QV_EXPORT void FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object) {
  call_void(
      [&](Host& h, Z_pdfium_instance_t* m) { Z_pdfiumZ_FPDFPage_InsertObject(m, raw(h, page), raw(h, page_object)); });
}

QV_EXPORT FPDF_BOOL FPDFPage_GenerateContent(FPDF_PAGE page) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPage_GenerateContent(m, raw(h, page)));
  });
}

QV_EXPORT FPDF_PAGEOBJECT FPDFPageObj_NewImageObj(FPDF_DOCUMENT document) {
  return call(FPDF_PAGEOBJECT{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_PAGEOBJECT>(h, Z_pdfiumZ_FPDFPageObj_NewImageObj(m, raw(h, document)));
  });
}

QV_EXPORT FPDF_BOOL FPDFImageObj_SetBitmap(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object,
                                           FPDF_BITMAP bitmap) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    uint32_t bmp = raw(h, bitmap);
    bitmap_to_module(h, m, bmp);
    // The page list is built in module memory as 4-byte addresses; a foreign page handle becomes a
    // 0 entry.
    uint32_t list = 0;
    if (pages != nullptr && count > 0) {
      list = Z_pdfiumZ_malloc(m, static_cast<u32>(count) * 4);
      if (list == 0) return 0;
      for (int i = 0; i < count; ++i) {
        uint32_t p = raw(h, pages[i]);
        std::memcpy(at(m, list + 4 * static_cast<uint32_t>(i)), &p, 4);
      }
    }
    auto ok = static_cast<FPDF_BOOL>(
        Z_pdfiumZ_FPDFImageObj_SetBitmap(m, list, list == 0 ? 0 : static_cast<u32>(count), raw(h, image_object), bmp));
    release(m, list);
    return ok;
  });
}

QV_EXPORT void FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b, double c, double d, double e,
                                     double f) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    Z_pdfiumZ_FPDFPageObj_Transform(m, raw(h, page_object), a, b, c, d, e, f);
  });
}

QV_EXPORT FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite, FPDF_DWORD flags) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    if (pFileWrite == nullptr) return 0;
    // An 8-byte writer on the module stack: version 1, then the function index of the trampoline
    // as its WriteBlock.
    StackScratch s = stack_scratch(m, 8);
    const uint32_t version = 1;
    std::memcpy(at(m, s.base), &version, 4);
    std::memcpy(at(m, s.base + 4), &h.write_block_index, 4);
    // Each block the module writes goes through the trampoline to this caller's WriteBlock; the
    // recursive mutex lets that callback call back into the API.
    h.current_writer = pFileWrite;
    auto ok = static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDF_SaveAsCopy(m, raw(h, document), s.base, flags));
    h.current_writer = nullptr;
    stack_release(s);
    return ok;
  });
}

QV_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo) {
  return call(FPDF_FORMHANDLE{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_FORMHANDLE {
    if (formInfo == nullptr) return nullptr;
    // A module-side info of version 1 without callbacks: enough to draw
    // forms and classify fields; the caller's callbacks are never called.
    constexpr uint32_t kFormFillInfoBytes = 140;
    uint32_t info = Z_pdfiumZ_malloc(m, kFormFillInfoBytes);
    if (info == 0) return nullptr;
    std::memset(at(m, info), 0, kFormFillInfoBytes);
    const uint32_t version = 1;
    std::memcpy(at(m, info), &version, 4);
    uint32_t form = Z_pdfiumZ_FPDFDOC_InitFormFillEnvironment(m, raw(h, document), info);
    if (form == 0) {
      release(m, info);
      return nullptr;
    }
    // Kept until FPDFDOC_ExitFormFillEnvironment frees it together with the form.
    h.form_infos[form] = info;
    return wrap<FPDF_FORMHANDLE>(h, form);
  });
}

QV_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t form = raw(h, hHandle);
    if (form == 0) return;
    Z_pdfiumZ_FPDFDOC_ExitFormFillEnvironment(m, form);
    auto it = h.form_infos.find(form);
    if (it != h.form_infos.end()) {
      release(m, it->second);
      h.form_infos.erase(it);
    }
  });
}

QV_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT document) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDF_GetFormType(m, raw(h, document)));
  });
}

QV_EXPORT void FORM_OnAfterLoadPage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) { Z_pdfiumZ_FORM_OnAfterLoadPage(m, raw(h, page), raw(h, hHandle)); });
}

QV_EXPORT void FORM_OnBeforeClosePage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle) {
  call_void(
      [&](Host& h, Z_pdfium_instance_t* m) { Z_pdfiumZ_FORM_OnBeforeClosePage(m, raw(h, page), raw(h, hHandle)); });
}

QV_EXPORT int FPDF_GetSignatureCount(FPDF_DOCUMENT document) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDF_GetSignatureCount(m, raw(h, document)));
  });
}

QV_EXPORT int FPDFDoc_GetAttachmentCount(FPDF_DOCUMENT document) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFDoc_GetAttachmentCount(m, raw(h, document)));
  });
}

QV_EXPORT int FPDFPage_GetAnnotCount(FPDF_PAGE page) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFPage_GetAnnotCount(m, raw(h, page)));
  });
}

QV_EXPORT FPDF_ANNOTATION FPDFPage_GetAnnot(FPDF_PAGE page, int index) {
  return call(FPDF_ANNOTATION{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_ANNOTATION>(h, Z_pdfiumZ_FPDFPage_GetAnnot(m, raw(h, page), static_cast<u32>(index)));
  });
}

QV_EXPORT void FPDFPage_CloseAnnot(FPDF_ANNOTATION annot) {
  call_void([&](Host& h, Z_pdfium_instance_t* m) {
    if (uint32_t a = raw(h, annot)) Z_pdfiumZ_FPDFPage_CloseAnnot(m, a);
  });
}

QV_EXPORT FPDF_ANNOTATION_SUBTYPE FPDFAnnot_GetSubtype(FPDF_ANNOTATION annot) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFAnnot_GetSubtype(m, raw(h, annot)));
  });
}

QV_EXPORT int FPDFAnnot_GetFormFieldType(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFAnnot_GetFormFieldType(m, raw(h, hHandle), raw(h, annot)));
  });
}

QV_EXPORT FPDF_BOOL FPDFAnnot_HasKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    // A null key is passed to the module as address 0.
    uint32_t k = copy_string(m, key);
    auto ok = static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFAnnot_HasKey(m, raw(h, annot), k));
    release(m, k);
    return ok;
  });
}

QV_EXPORT FPDF_OBJECT_TYPE FPDFAnnot_GetValueType(FPDF_ANNOTATION annot, FPDF_BYTESTRING key) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t k = copy_string(m, key);
    auto type = static_cast<int>(Z_pdfiumZ_FPDFAnnot_GetValueType(m, raw(h, annot), k));
    release(m, k);
    return type;
  });
}

QV_EXPORT unsigned long FPDFAnnot_GetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key, FPDF_WCHAR* buffer,
                                                 unsigned long buflen) {
  return call(0ul, [&](Host& h, Z_pdfium_instance_t* m) {
    // The key copy lives until after fill_buffer, which may call the module twice.
    uint32_t k = copy_string(m, key);
    uint32_t a = raw(h, annot);
    unsigned long needed = fill_buffer(m, buffer, buflen, [&](u32 scratch, u32 bytes) {
      return static_cast<unsigned long>(Z_pdfiumZ_FPDFAnnot_GetStringValue(m, a, k, scratch, bytes));
    });
    release(m, k);
    return needed;
  });
}

QV_EXPORT FPDF_LINK FPDFAnnot_GetLink(FPDF_ANNOTATION annot) {
  return call(FPDF_LINK{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_LINK>(h, Z_pdfiumZ_FPDFAnnot_GetLink(m, raw(h, annot)));
  });
}

QV_EXPORT FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link) {
  return call(FPDF_ACTION{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    return wrap<FPDF_ACTION>(h, Z_pdfiumZ_FPDFLink_GetAction(m, raw(h, link)));
  });
}

QV_EXPORT unsigned long FPDFAction_GetType(FPDF_ACTION action) {
  return call(0ul, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<unsigned long>(Z_pdfiumZ_FPDFAction_GetType(m, raw(h, action)));
  });
}

QV_EXPORT unsigned long FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action, void* buffer,
                                              unsigned long buflen) {
  return call(0ul, [&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t doc = raw(h, document);
    uint32_t act = raw(h, action);
    return fill_buffer(m, buffer, buflen, [&](u32 scratch, u32 bytes) {
      return static_cast<unsigned long>(Z_pdfiumZ_FPDFAction_GetURIPath(m, doc, act, scratch, bytes));
    });
  });
}

QV_EXPORT FPDF_BOOL FPDFAnnot_SetURI(FPDF_ANNOTATION annot, const char* uri) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    uint32_t u = copy_string(m, uri);
    auto ok = static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFAnnot_SetURI(m, raw(h, annot), u));
    release(m, u);
    return ok;
  });
}

QV_EXPORT int FPDFPage_GetAnnotIndex(FPDF_PAGE page, FPDF_ANNOTATION annot) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFPage_GetAnnotIndex(m, raw(h, page), raw(h, annot)));
  });
}

QV_EXPORT FPDF_BOOL FPDFPage_RemoveAnnot(FPDF_PAGE page, int index) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPage_RemoveAnnot(m, raw(h, page), static_cast<u32>(index)));
  });
}

// Glyph-level removal and what it needs: the character geometry the areas are
// made from, putting objects back where they were, and marked-content params.

QV_EXPORT FPDF_BOOL EPDFText_RedactInRect(FPDF_PAGE page, const FS_RECTF* rect, FPDF_BOOL recurse_forms,
                                          FPDF_BOOL draw_black_boxes) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    // A null rectangle is refused without entering the module.
    if (rect == nullptr) return 0;
    StackScratch s = stack_scratch(m, sizeof(FS_RECTF));
    std::memcpy(at(m, s.base), rect, sizeof(FS_RECTF));
    auto changed = static_cast<FPDF_BOOL>(Z_pdfiumZ_EPDFText_RedactInRect(
        m, raw(h, page), s.base, static_cast<u32>(recurse_forms), static_cast<u32>(draw_black_boxes)));
    stack_release(s);
    return changed;
  });
}

QV_EXPORT FPDF_BOOL EPDFText_RedactInQuads(FPDF_PAGE page, const FS_QUADPOINTSF* quads, size_t count,
                                           FPDF_BOOL recurse_forms, FPDF_BOOL draw_black_boxes) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    // The count bound keeps count times the quad size within copy_in's limit, so the product
    // cannot wrap.
    if (quads == nullptr || count == 0 || count > (UINT32_MAX - 16) / sizeof(FS_QUADPOINTSF)) return 0;
    // A page's quads may be many: the heap, not the module's small stack.
    uint32_t list = copy_in(m, quads, count * sizeof(FS_QUADPOINTSF));
    if (list == 0) return 0;
    auto changed = static_cast<FPDF_BOOL>(
        Z_pdfiumZ_EPDFText_RedactInQuads(m, raw(h, page), list, static_cast<u32>(count),
                                         static_cast<u32>(recurse_forms), static_cast<u32>(draw_black_boxes)));
    release(m, list);
    return changed;
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObj_SetMatrix(FPDF_PAGEOBJECT page_object, const FS_MATRIX* matrix) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    if (matrix == nullptr) return 0;
    StackScratch s = stack_scratch(m, sizeof(FS_MATRIX));
    std::memcpy(at(m, s.base), matrix, sizeof(FS_MATRIX));
    auto set = static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPageObj_SetMatrix(m, raw(h, page_object), s.base));
    stack_release(s);
    return set;
  });
}

QV_EXPORT FPDF_BOOL FPDFText_GetMatrix(FPDF_TEXTPAGE text_page, int index, FS_MATRIX* matrix) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) {
    return fill_struct(m, matrix, [&](u32 out) {
      return Z_pdfiumZ_FPDFText_GetMatrix(m, raw(h, text_page), static_cast<u32>(index), out);
    });
  });
}

QV_EXPORT FPDF_BOOL FPDFPage_InsertObjectAtIndex(FPDF_PAGE page, FPDF_PAGEOBJECT page_object, size_t index) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    // Indexes beyond 32 bits are refused rather than truncated.
    if (index > UINT32_MAX) return 0;
    return static_cast<FPDF_BOOL>(
        Z_pdfiumZ_FPDFPage_InsertObjectAtIndex(m, raw(h, page), raw(h, page_object), static_cast<u32>(index)));
  });
}

QV_EXPORT int FPDFPageObj_CountMarks(FPDF_PAGEOBJECT page_object) {
  return call(-1, [&](Host& h, Z_pdfium_instance_t* m) {
    return static_cast<int>(Z_pdfiumZ_FPDFPageObj_CountMarks(m, raw(h, page_object)));
  });
}

QV_EXPORT FPDF_PAGEOBJECTMARK FPDFPageObj_GetMark(FPDF_PAGEOBJECT page_object, unsigned long index) {
  return call(FPDF_PAGEOBJECTMARK{nullptr}, [&](Host& h, Z_pdfium_instance_t* m) {
    // An index beyond 32 bits yields no mark rather than a truncated index.
    if (index > UINT32_MAX) return FPDF_PAGEOBJECTMARK{nullptr};
    return wrap<FPDF_PAGEOBJECTMARK>(h, Z_pdfiumZ_FPDFPageObj_GetMark(m, raw(h, page_object), static_cast<u32>(index)));
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObjMark_GetParamStringValue(FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key, void* buffer,
                                                        unsigned long buflen, unsigned long* out_buflen) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    // The needed length must have somewhere to go, and buflen must fit the module's 32 bits.
    if (out_buflen == nullptr || buflen > UINT32_MAX) return 0;
    uint32_t name = copy_string(m, key);
    if (name == 0) return 0;
    // Scratch is taken only for a nonzero buflen; with a null buffer, address 0 and length 0 ask
    // for the length only.
    uint32_t scratch = buflen > 0 ? Z_pdfiumZ_malloc(m, static_cast<u32>(buflen)) : 0;
    StackScratch s = stack_scratch(m, 4);
    auto ok = static_cast<FPDF_BOOL>(
        Z_pdfiumZ_FPDFPageObjMark_GetParamStringValue(m, raw(h, mark), name, buffer != nullptr ? scratch : 0u,
                                                      buffer != nullptr ? static_cast<u32>(buflen) : 0u, s.base));
    // The needed length is read from its 4-byte stack slot before the slot is released; it is used
    // only on success.
    const auto needed = load<uint32_t>(m, s.base);
    stack_release(s);
    if (ok) {
      *out_buflen = needed;
      // At most buflen bytes are copied, while out_buflen reports the full need.
      if (buffer != nullptr && scratch != 0)
        std::memcpy(buffer, at(m, scratch), std::min<unsigned long>(needed, buflen));
    }
    release(m, scratch);
    release(m, name);
    return ok;
  });
}

QV_EXPORT FPDF_BOOL FPDFPageObjMark_RemoveParam(FPDF_PAGEOBJECT page_object, FPDF_PAGEOBJECTMARK mark,
                                                FPDF_BYTESTRING key) {
  return call(0, [&](Host& h, Z_pdfium_instance_t* m) -> FPDF_BOOL {
    uint32_t name = copy_string(m, key);
    // A key that cannot be copied into module memory fails without calling the module.
    if (name == 0) return 0;
    auto removed =
        static_cast<FPDF_BOOL>(Z_pdfiumZ_FPDFPageObjMark_RemoveParam(m, raw(h, page_object), raw(h, mark), name));
    release(m, name);
    return removed;
  });
}
