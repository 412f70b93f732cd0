#include "commands/bulk_list.h"

namespace dravik_zozo_derez::commands {

void bulk_list_touch(bulk::BulkListRegistry& lists, std::string_view list_id) {
  const bulk::ClockStamp now = lists.now();
  lists.with_fields([&](bulk::BulkListFields& fields) {
    bulk::bulk_list_idle_check(fields, now);
    if (!fields.current) return;
    bulk::BulkList& list = *fields.current;
    if (bulk::bulk_list_is_frozen(fields, list.owner)) return;
    if (list.id != list_id) return;
    if (bulk::elapsed_secs(list.opened_at, now) >= bulk::kBulkListLifetimeSecs) return;
    list.touched_at = now;
  });
}

void bulk_list_close(bulk::BulkListRegistry& lists, std::string_view list_id) {
  const bulk::ClockStamp now = lists.now();
  lists.with_fields([&](bulk::BulkListFields& fields) {
    bulk::bulk_list_idle_check(fields, now);
    if (fields.current && fields.current->id == list_id) fields.current.reset();
  });
}

}  // namespace dravik_zozo_derez::commands
