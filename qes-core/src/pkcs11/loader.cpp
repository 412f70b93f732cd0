// Opening a vendor's PKCS#11 module: the function list and the ladder of initialisation forms.
#include "pkcs11/loader.h"

#include <array>

#include <dlfcn.h>
#include <fmt/format.h>

#include "logging/log.h"
#include "pkcs11/known_modules.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Opens a PKCS#11 module, finds its function list and tries forms of C_Initialize until the module
// accepts one. pkcs11_load_module does this in numbered steps, and a guard owns the library handle
// until a Module takes it over, so an early error return closes it. raw_null_initialize opens the
// same load path again with a handle of its own; the dynamic loader answers with the library
// already in memory, so initialising it there also serves the first handle.
constexpr const char* kTarget = "dravik_qes_core::pkcs11::loader";

// The PKCS#11 3.0 interface record; the p11-kit header in use predates it.
struct CkInterface {
  // These three fields are the binary layout of a record that the module itself provides, so their
  // order and types must stay as they are.
  CK_UTF8CHAR* name;
  void* function_list;
  CK_FLAGS flags;
};
using GetInterfaceFn = CK_RV (*)(CK_UTF8CHAR*, CK_VERSION*, CkInterface**, CK_FLAGS);

// Tried from first to last, and the first accepted entry ends the search. Together with the null
// mutex pointers of initialize_with, 0 promises the module no concurrent calls, while
// CKF_OS_LOCKING_OK lets it use the system's own locks.
constexpr std::array<CK_FLAGS, 4> kLadder = {
    0,
    CKF_OS_LOCKING_OK,
    CKF_LIBRARY_CANT_CREATE_OS_THREADS,
    CKF_OS_LOCKING_OK | CKF_LIBRARY_CANT_CREATE_OS_THREADS,
};

std::string flag_names(CK_FLAGS flags) {
  if (flags == 0) return "(none)";
  std::string out;
  if (flags & CKF_LIBRARY_CANT_CREATE_OS_THREADS) out = "CKF_LIBRARY_CANT_CREATE_OS_THREADS";
  if (flags & CKF_OS_LOCKING_OK) out += out.empty() ? "CKF_OS_LOCKING_OK" : " | CKF_OS_LOCKING_OK";
  return out;
}

// dlerror clears the pending error as it returns it, so this works once per failure and must run
// before another dl call replaces the text.
std::string dl_error_text() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown loader error");
}

// RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL keeps the
// exports of one vendor's module out of the symbol lookup of others.
void* dl_open(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

TokenWorkerError load_failed(const std::string& path, Pkcs11Error source) {
  return TokenWorkerError::ModuleLoadFailed{path, std::move(source)};
}

// Anything but CKR_OK is a refusal, CKR_CRYPTOKI_ALREADY_INITIALIZED included. A module that
// answers with that code therefore fails the whole ladder and is accepted only by
// raw_null_initialize.
std::expected<void, Pkcs11Error> initialize_with(CK_FUNCTION_LIST* fl, CK_FLAGS flags) {
  if (fl->C_Initialize == nullptr) return std::unexpected(Pkcs11Error::of(Pkcs11Error::Kind::NullFunctionPointer));
  CK_C_INITIALIZE_ARGS args{};
  args.CreateMutex = nullptr;
  args.DestroyMutex = nullptr;
  args.LockMutex = nullptr;
  args.UnlockMutex = nullptr;
  args.flags = flags;
  args.pReserved = nullptr;
  const CK_RV rv = fl->C_Initialize(&args);
  if (rv != CKR_OK) return std::unexpected(Pkcs11Error::call_failed(rv, "C_Initialize"));
  return {};
}

}  // namespace

Module::~Module() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void, std::string> raw_null_initialize(const std::string& load_path) {
  void* handle = dl_open(load_path);
  if (handle == nullptr) return std::unexpected("dlopen: " + dl_error_text());
  // The message is built before the call, so dlclose cannot disturb the dlerror text inside it.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::dlclose(handle);
    return std::unexpected(std::move(text));
  };
  ::dlerror();
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
  if (get_list == nullptr) return fail("dlsym C_GetFunctionList: " + dl_error_text());
  CK_FUNCTION_LIST* fl = nullptr;
  const CK_RV rv = get_list(&fl);
  if (rv != CKR_OK) return fail(fmt::format("C_GetFunctionList rv=0x{:08x}", rv));
  if (fl == nullptr) return fail("C_GetFunctionList returned NULL ptr");
  if (fl->C_Initialize == nullptr) return fail("C_Initialize pointer is NULL in function list");
  const CK_RV init = fl->C_Initialize(nullptr);
  if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    return fail(fmt::format("C_Initialize(NULL) rv=0x{:08x}", init));
  }
  // Deliberately left open: the module stays initialised through this handle.
  return {};
}

std::expected<LoadedModule, TokenWorkerError> pkcs11_load_module(const ModuleFile& file,
                                                                 std::optional<ProbeVendor> vendor) {
  const std::string& path = file.path();
  // The library is opened by the descriptor's path, which keeps naming the vetted file even if the
  // caller's path is replaced; `path` serves for messages and the name check.
  auto load_path = module_load_path(file);
  if (!load_path) return std::unexpected(load_failed(path, Pkcs11Error::library_load(load_path.error().message)));

  // 1. Open.
  void* handle = dl_open(*load_path);
  if (handle == nullptr) return std::unexpected(load_failed(path, Pkcs11Error::library_load(dl_error_text())));
  auto module_guard = std::unique_ptr<void, int (*)(void*)>(handle, ::dlclose);

  // 2. The version-3 interface, when the module offers one.
  CK_FUNCTION_LIST* fl = nullptr;
  // Null name and version ask for the module's default interface. A module without this symbol, or
  // with a null answer, goes on to step 3, but an error code ends the load.
  if (auto get_interface = reinterpret_cast<GetInterfaceFn>(::dlsym(handle, "C_GetInterface"))) {
    CkInterface* iface = nullptr;
    const CK_RV rv = get_interface(nullptr, nullptr, &iface, 0);
    if (rv != CKR_OK) return std::unexpected(load_failed(path, Pkcs11Error::call_failed(rv, "C_GetInterface")));
    if (iface != nullptr && iface->function_list != nullptr) {
      auto* candidate = static_cast<CK_FUNCTION_LIST*>(iface->function_list);
      // The default interface may still be a version-2 table; fl then stays null and step 3 asks
      // for the list.
      if (candidate->version.major >= 3) fl = candidate;
    }
  }

  // 3. Otherwise the version-2 list.
  if (fl == nullptr) {
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    if (get_list == nullptr) {
      return std::unexpected(load_failed(path, Pkcs11Error::missing_symbol("C_GetFunctionList")));
    }
    const CK_RV rv = get_list(&fl);
    if (rv != CKR_OK) return std::unexpected(load_failed(path, Pkcs11Error::call_failed(rv, "C_GetFunctionList")));
    // CKR_OK without a list: never use it.
    if (fl == nullptr) return std::unexpected(load_failed(path, Pkcs11Error::of(Pkcs11Error::Kind::InvalidValue)));
  }

  // Moves ownership of the handle from the guard to the Module, so that only one of them closes
  // it. It may run once, which is why each use returns at once.
  auto loaded = [&]() {
    module_guard.release();
    return LoadedModule{path, std::make_shared<Module>(handle, fl, *load_path), vendor};
  };

  // 4. The order of initialisation.
  const auto name = module_file_name(path);
  // Either sign is enough: a module with another vendor hint or none is still tried NULL-first
  // when its file name is in an Akis row.
  const bool null_first =
      vendor == ProbeVendor::Akis || (name.has_value() && !name->empty() && is_known_akis_module(*name));

  // 5. NULL first for AKİS.
  std::optional<std::string> null_error;
  if (null_first) {
    auto raw = raw_null_initialize(*load_path);
    if (raw) {
      logging::trace(kTarget, "PKCS#11 C_Initialize(NULL_PTR) accepted for {} (AKİS, NULL-first)", path);
      return loaded();
    }
    logging::trace(kTarget, "PKCS#11 C_Initialize(NULL_PTR) rejected for {}: {}; falling back to the flag ladder",
                   path, raw.error());
    // Also records that NULL was tried, so that step 7 stops before step 8 would repeat the same
    // call.
    null_error = raw.error();
  }

  // 6. The flag ladder.
  std::optional<Pkcs11Error> last;
  for (CK_FLAGS flags : kLadder) {
    auto attempt = initialize_with(fl, flags);
    if (attempt) {
      logging::trace(kTarget, "PKCS#11 C_Initialize accepted flags={} for {}", flag_names(flags), path);
      return loaded();
    }
    logging::trace(kTarget, "PKCS#11 C_Initialize rejected flags={} for {}: {}", flag_names(flags), path,
                   pkcs11::pkcs11_error_text(attempt.error()));
    last = attempt.error();
  }

  // 7. Everything refused after a NULL-first attempt.
  if (null_error) {
    logging::warn(kTarget, "PKCS#11 C_Initialize failed for {}: NULL_PTR ({}) and every flag combination rejected",
                  path, *null_error);
    // `last` is set here: the ladder is not empty, and each refused entry stores its error.
    return std::unexpected(load_failed(path, *last));
  }

  // 8. The legacy path: C_Initialize(NULL) through a second, raw load.
  logging::trace(kTarget,
                 "PKCS#11 every C_Initialize flag combination failed for {}; trying C_Initialize(NULL_PTR) "
                 "through a second, raw load (legacy AKİS/TÜRKTRUST path)",
                 path);
  auto raw = raw_null_initialize(*load_path);
  if (raw) {
    logging::trace(kTarget, "PKCS#11 C_Initialize(NULL_PTR) accepted for {} (legacy path)", path);
    return loaded();
  }
  logging::warn(kTarget, "PKCS#11 C_Initialize(NULL_PTR) through a raw load also failed for {}: {}", path,
                raw.error());
  // The caller gets the error of the last ladder entry; the raw attempt yields only text, which
  // goes to the log.
  return std::unexpected(load_failed(path, *last));
}

}  // namespace dravik_qes_core::pkcs11
