#include "verify/online/online_context.h"

namespace dravik_qes_core::verify::online {
namespace {

thread_local OnlineContext* t_context = nullptr;

}  // namespace

OnlineContext* online_context_current() { return t_context; }

OnlineContext* online_context_install(OnlineContext* context) {
  OnlineContext* previous = t_context;
  t_context = context;
  return previous;
}

void online_context_restore(OnlineContext* previous) { t_context = previous; }

}  // namespace dravik_qes_core::verify::online
