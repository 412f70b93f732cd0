// Preloaded into the desktop program by the window smoke test: keeps the list of the inotify watches the process
// holds (GIO's file monitors are built on them) and writes it, one "wd path" line each, to the file named by
// DRAVIK_TEST_INOTIFY_WATCHES after every change, so that the test can read what was still watched when the
// program ended. It records only in the program named by DRAVIK_TEST_INOTIFY_PROGRAM, and there takes LD_PRELOAD
// and both variables out of the environment, so nothing the program starts loads it again.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "preload_target.h"

enum { kMaxWatches = 256, kMaxPath = 512 };

struct Watch {
  int fd;
  int wd;
  char path[kMaxPath];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct Watch watches[kMaxWatches];
static int watch_count;
static int list_fd = -1;
// More watches than the table holds: the list ends with a line saying so, so that it can never read as empty.
static int overflowed;

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("DRAVIK_TEST_INOTIFY_WATCHES");
  if (!path || !preload_target_is_this_process("DRAVIK_TEST_INOTIFY_PROGRAM")) return;
  list_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  unsetenv("DRAVIK_TEST_INOTIFY_WATCHES");
  unsetenv("DRAVIK_TEST_INOTIFY_PROGRAM");
  unsetenv("LD_PRELOAD");
}

// Called with the lock held.
static void write_list(void) {
  if (list_fd < 0) return;
  static char text[kMaxWatches * (kMaxPath + 16) + 64];
  size_t length = 0;
  for (int i = 0; i < watch_count; ++i) {
    length += (size_t)snprintf(text + length, sizeof text - length, "%d %s\n", watches[i].wd, watches[i].path);
  }
  if (overflowed) length += (size_t)snprintf(text + length, sizeof text - length, "more watches than listed\n");
  if (ftruncate(list_fd, 0) != 0 || pwrite(list_fd, text, length, 0) != (ssize_t)length) abort();
}

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  static int (*real)(int, const char*, uint32_t);
  if (!real) real = (int (*)(int, const char*, uint32_t))dlsym(RTLD_NEXT, "inotify_add_watch");
  if (!real) abort();
  const int wd = real(fd, path, mask);
  if (wd < 0) return wd;
  pthread_mutex_lock(&lock);
  int i = 0;
  // The same path asked for again answers the watch it already has.
  while (i < watch_count && !(watches[i].fd == fd && watches[i].wd == wd)) ++i;
  if (i == watch_count) {
    if (watch_count < kMaxWatches) {
      watches[watch_count].fd = fd;
      watches[watch_count].wd = wd;
      snprintf(watches[watch_count].path, kMaxPath, "%s", path);
      ++watch_count;
    } else {
      overflowed = 1;
    }
    write_list();
  }
  pthread_mutex_unlock(&lock);
  return wd;
}

int inotify_rm_watch(int fd, int wd) {
  static int (*real)(int, int);
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "inotify_rm_watch");
  if (!real) abort();
  const int result = real(fd, wd);
  pthread_mutex_lock(&lock);
  for (int i = 0; i < watch_count; ++i) {
    if (watches[i].fd == fd && watches[i].wd == wd) {
      watches[i] = watches[--watch_count];
      write_list();
      break;
    }
  }
  pthread_mutex_unlock(&lock);
  return result;
}
