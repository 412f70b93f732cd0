// Preloaded into the desktop program by the window smoke test: counts the JavaScript contexts released in the
// program's own process (JavaScriptCore's JSGlobalContextRelease, which WebKit and JavaScriptCore call through
// the dynamic linker) and writes the count, as decimal text, to the file named by DRAVIK_TEST_JSC_RELEASE_COUNT
// after each release, so that the test can wait until a context has been released. It counts only in the
// program named by DRAVIK_TEST_JSC_RELEASE_PROGRAM (a launcher such as setsid loads it too, and must pass the
// variables on); there it takes LD_PRELOAD and both variables out of the environment, so nothing the program
// starts (its web processes, its own child modes) loads it again.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "preload_target.h"

typedef const struct OpaqueJSContext* JSGlobalContextRef;

static int count_fd = -1;
static atomic_long released;

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("DRAVIK_TEST_JSC_RELEASE_COUNT");
  if (!path || !preload_target_is_this_process("DRAVIK_TEST_JSC_RELEASE_PROGRAM")) return;
  count_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  unsetenv("DRAVIK_TEST_JSC_RELEASE_COUNT");
  unsetenv("DRAVIK_TEST_JSC_RELEASE_PROGRAM");
  unsetenv("LD_PRELOAD");
}

void JSGlobalContextRelease(JSGlobalContextRef context) {
  static void (*real)(JSGlobalContextRef);
  if (!real) {
    // The window module opens JavaScriptCore with RTLD_LOCAL, so it is asked by handle, not by RTLD_NEXT.
    void* jsc = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (jsc) real = (void (*)(JSGlobalContextRef))dlsym(jsc, "JSGlobalContextRelease");
    if (!real) abort();
  }
  real(context);
  const long n = atomic_fetch_add(&released, 1) + 1;
  if (count_fd >= 0) {
    char text[32];
    const int length = snprintf(text, sizeof text, "%ld\n", n);
    // The count only grows, so a longer text always covers the one before it.
    if (pwrite(count_fd, text, (size_t)length, 0) != length) abort();
  }
}
