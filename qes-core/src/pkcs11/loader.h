// Opening a vendor's PKCS#11 module: the function list and the ladder of initialisation forms.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <p11-kit/pkcs11.h>

#include "pkcs11/module_file.h"
#include "pkcs11/probe_vendor.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_qes_core::pkcs11 {

// An opened module: the loader's handle and the module's function list (a
// version-3 list is used through its version-2 prefix, which is all this
// program calls). The handle is released with the last reference; the module
// itself is never finalised.
class Module {
 public:
  Module(void* handle, CK_FUNCTION_LIST* functions, std::string load_path)
      : handle_(handle), functions_(functions), load_path_(std::move(load_path)) {}
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  CK_FUNCTION_LIST* functions() const { return functions_; }
  // The name the module was loaded by ("/proc/self/fd/N"), for second loads of the same file.
  const std::string& load_path() const { return load_path_; }

 private:
  void* handle_;
  CK_FUNCTION_LIST* functions_;
  std::string load_path_;
};

struct LoadedModule {
  std::string path;  // as the caller named the module
  std::shared_ptr<Module> module;
  std::optional<ProbeVendor> vendor;
};

// Loads and initialises the module file that the module gate let through.
// AKİS modules (by vendor hint or known file name) try C_Initialize(NULL)
// first; the others try four CK_C_INITIALIZE_ARGS forms and then C_Initialize(NULL)
// through a second load. Any failure: ModuleLoadFailed.
std::expected<LoadedModule, pkcs11::TokenWorkerError> pkcs11_load_module(const ModuleFile& file,
                                                                         std::optional<ProbeVendor> vendor);

// C_Initialize(NULL) through a second load of the file at `load_path`;
// CKR_CRYPTOKI_ALREADY_INITIALIZED counts as success. On success the second
// load stays open until the process ends. The error texts go to log lines only.
std::expected<void, std::string> raw_null_initialize(const std::string& load_path);

}  // namespace dravik_qes_core::pkcs11
