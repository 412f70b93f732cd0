# The module order of the desktop program's src/, lowest first: a module includes only the modules before it.
# The services every command uses and the platform-facing pieces; the readers and clients; the roads (sign,
# bulk, mobile, verify child); the commands; the dispatcher; and the composition of the program at the top.
# Read by cmake/CheckIncludeOrder.cmake (the zavi-ruzed-include-order test).
set(DRAVIK_MODULE_ORDER
  runtime ipc services trust_store
  telemetry auth tsa verify_online
  sign bulk mobil verify_child
  commands update
  dispatch
  app)

# Deliberate exceptions, "<file>|<included header>", each with its reason on the line above.
set(DRAVIK_INCLUDE_ORDER_EXCEPTIONS
  # A document opened for signing is checked against the process-wide record the bulk scan writes (a lock, a map).
  "sign/opened_document.cpp|bulk/scan_registry.h"
  # A bulk run's timestamps take the proxy's access tokens from the bulk run's token source (an interface, no code).
  "tsa/bulk_timestamp.h|bulk/proxy_token_source.h"
  # The updater's commands are dispatcher handlers, which the dispatcher's registration lists with the others.
  "update/update_commands.h|dispatch/invoke_handler.h"
  # The verification child makes its folder rows with the in-process folder run's function: one verdict for both.
  "verify_child/child_verify.cpp|commands/verify/bulk_entry_new.h")
