// child_env over the platform's command builder.
#include "child/child_env.h"

#include "child/dyld_env.h"

namespace dravik_qes_core::child {

void child_env(dravik_platform::ChildCommand& command) {
  // A trial token reaches a child only when its caller sets it after this, and
  // no child can be turned into the verification child by inheritance.
  for (const char* name : {"DRAVIK_MODULE_TRIAL_TOKEN", "DRAVIK_VERIFY_CHILD", "LD_PRELOAD", "DYLD_INSERT_LIBRARIES",
                           "DYLD_LIBRARY_PATH"}) {
    command.env_remove(name);
  }
  auto cursor = child::current_environment();
  while (auto var = child::scrub_dyld_env(cursor)) command.env_remove(var->name);
}

}  // namespace dravik_qes_core::child
