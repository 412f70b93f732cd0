// Reading one slot's token flags through a raw load of a vetted module, on the expected token.
#include "pkcs11/token_flags_raw.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace dravik_qes_core::pkcs11 {

// Reads a slot's token flags by loading the module with dlopen and calling its function list
// directly. The order is fixed: load, fetch the list, initialise, settle which slot holds the
// expected token, then read its record. Failures after the load go through one helper that closes
// the handle, while success keeps it open.
std::expected<CK_FLAGS, TokenWorkerError> read_token_flags_raw(const ModuleFile& file, CK_SLOT_ID slot,
                                                               const std::optional<ExpectedToken>& expected) {
  // For failures before a handle exists, so there is nothing to close.
  auto load_failed = [&](std::string why) {
    return std::unexpected(TokenWorkerError{TokenWorkerError::ModuleLoadFailed{file.path(), Pkcs11Error::library_load(std::move(why))}});
  };
  auto load_path = module_load_path(file);
  if (!load_path) return load_failed(load_path.error().message);
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
  // the module's symbols out of later lookups by other libraries.
  void* handle = ::dlopen(load_path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    return load_failed(e != nullptr ? e : "dlopen failed");
  }
  auto fail = [&](TokenWorkerError error) -> std::expected<CK_FLAGS, TokenWorkerError> {
    ::dlclose(handle);
    return std::unexpected(std::move(error));
  };
  auto der = [](std::string text) { return TokenWorkerError{TokenWorkerError::DerParse{std::move(text)}}; };

  ::dlerror();
  // The dlerror call above clears any older message, so the one read below belongs to this lookup.
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
  if (get_list == nullptr) {
    const char* e = ::dlerror();
    return fail(TokenWorkerError::ModuleLoadFailed{
        file.path(), Pkcs11Error::library_load(e != nullptr ? e : "C_GetFunctionList not exported")});
  }
  CK_FUNCTION_LIST* fl = nullptr;
  const CK_RV list_rv = get_list(&fl);
  if (list_rv != CKR_OK || fl == nullptr) return fail(der(fmt::format("C_GetFunctionList rv=0x{:08x}", list_rv)));
  if (fl->C_Initialize == nullptr) return fail(der("C_Initialize is NULL"));
  const CK_RV init_rv = fl->C_Initialize(nullptr);
  if (init_rv != CKR_OK && init_rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    return fail(der(fmt::format("C_Initialize rv=0x{:08x}", init_rv)));
  }
  if (fl->C_GetTokenInfo == nullptr) return fail(der("C_GetTokenInfo is NULL"));

  if (expected) {
    // Only Found replaces the local slot number; the read below then uses the slot that holds the
    // token now.
    const SlotResolution r = resolve_expected_slot(fl, slot, expected->serial, expected->label);
    switch (r.outcome) {
      case SlotResolution::Outcome::NotFound: return fail(TokenWorkerError::TokenChanged{});
      case SlotResolution::Outcome::Found: slot = r.slot; break;
      // The read below reports the unreadable slot with its own text.
      case SlotResolution::Outcome::Unreadable: break;
    }
  }

  CK_TOKEN_INFO info{};
  const CK_RV rv = fl->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return fail(der(fmt::format("C_GetTokenInfo rv=0x{:08x}", rv)));
  // Deliberately left open: the module stays loaded and initialised.
  return info.flags;
}

}  // namespace dravik_qes_core::pkcs11
