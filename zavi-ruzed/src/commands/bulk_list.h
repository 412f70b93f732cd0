// bulk_list_touch and bulk_list_close: the main page keeps its bulk list alive or lets it go.
#pragma once

#include <string_view>

#include "bulk/list_session.h"

namespace dravik_zozo_derez::commands {

// Idle check, then refreshes `touched_at` of the open list when it is `list_id`,
// its owner is not frozen and it is younger than 28800 s. Tells nothing back.
void bulk_list_touch(bulk::BulkListRegistry& lists, std::string_view list_id);

// Idle check, then removes the open list when it is `list_id`; the frozen owner stays.
void bulk_list_close(bulk::BulkListRegistry& lists, std::string_view list_id);

}  // namespace dravik_zozo_derez::commands
