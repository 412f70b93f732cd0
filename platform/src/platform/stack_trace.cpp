// glibc backtrace with symbol names from the dynamic symbol table, demangled.
#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace dravik_platform {

// dladdr finds the loaded object that holds each address and, if the dynamic symbol table has one,
// the nearest symbol; either part can be missing from a line.
std::string capture_stack_trace() {
  void* frames[128];
  int count = ::backtrace(frames, 128);
  if (count <= 1) return "<call stack unavailable>";
  std::string out;
  // Frame 0 is this function itself, so the loop starts at 1 and prints i - 1: the caller becomes
  // #0.
  for (int i = 1; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "#%d %p ", i - 1, frames[i]);
    out += line;
    Dl_info info{};
    if (::dladdr(frames[i], &info) != 0) {
      if (info.dli_sname) {
        int status = -1;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        // A name that is not a mangled C++ one gives a nonzero status and is printed as it stands.
        out += status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
        auto offset = static_cast<const char*>(frames[i]) - static_cast<const char*>(info.dli_saddr);
        std::snprintf(line, sizeof line, "+0x%tx", offset);
        out += line;
      } else {
        out += "??";
      }
      if (info.dli_fname) {
        // Counted from the object's load base, so it stays comparable between runs although
        // address randomisation moves frames[i].
        auto rel = static_cast<const char*>(frames[i]) - static_cast<const char*>(info.dli_fbase);
        out += " (";
        out += info.dli_fname;
        std::snprintf(line, sizeof line, "+0x%tx)", rel);
        out += line;
      }
    } else {
      out += "??";
    }
    out += '\n';
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace dravik_platform
