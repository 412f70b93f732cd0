// The per-thread slot of the online revocation context: empty means the verification on this thread is
// offline. The verification runner fills it for one call and puts the previous content back afterwards.
#pragma once

namespace dravik_qes_core::verify::online {

// What an online verification lends the revocation steps; the query handles come with the online checks.
struct OnlineContext {
  bool tsa_queries = false;  // the switch for timestamp-authority queries
};

// The context installed on the calling thread, or null.
OnlineContext* online_context_current();
// Installs `context` (null empties the slot) and returns what the slot held before.
OnlineContext* online_context_install(OnlineContext* context);
// Puts back what online_context_install returned.
void online_context_restore(OnlineContext* previous);

// Empties the slot for the life of the object and restores it afterwards, whatever happens in between.
class OnlineContextSuspended {
 public:
  OnlineContextSuspended() : previous_(online_context_install(nullptr)) {}
  ~OnlineContextSuspended() { online_context_restore(previous_); }
  OnlineContextSuspended(const OnlineContextSuspended&) = delete;
  OnlineContextSuspended& operator=(const OnlineContextSuspended&) = delete;

 private:
  OnlineContext* previous_;
};

}  // namespace dravik_qes_core::verify::online
