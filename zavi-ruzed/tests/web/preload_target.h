// Whether a library the window tests preload runs in the program they test, not in a launcher before it.
#pragma once

#include <stdlib.h>
#include <string.h>

// True when this process runs the program named by the environment variable `program_variable` (a launcher such
// as setsid loads a preloaded library too, and must pass the variables on).
static inline int preload_target_is_this_process(const char* program_variable) {
  const char* program = getenv(program_variable);
  if (!program) return 0;
  char* self = realpath("/proc/self/exe", NULL);
  char* wanted = realpath(program, NULL);
  const int ours = self && wanted && strcmp(self, wanted) == 0;
  free(self);
  free(wanted);
  return ours;
}
