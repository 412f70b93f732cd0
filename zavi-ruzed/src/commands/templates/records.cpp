/*
 * Answers the template and person commands by finding the data folder, calling the record store
 * there and turning the outcome into JSON or one text. Folder errors pass through unchanged and
 * store errors go through store_error_message, except in the role lookup, which answers with its
 * own fixed texts. A save stamps the record before the folder is looked up, and that same stamped
 * record is both stored and returned.
 */
#include "commands/templates/records.h"

#include "app_dirs/data_dir.h"
#include "logging/log.h"
#include "templates/ids.h"
#include "templates/store.h"
#include "templates/tr_time.h"
#include "text/role_text.h"

namespace dravik_zozo_derez::commands::templates {
namespace dirs = dravik_qes_core::app_dirs;
using Fail = std::unexpected<std::string>;

namespace {

Value template_array(const std::vector<core::Template>& list) {
  Value a = Value::array();
  for (const auto& t : list) a.push_back(core::template_to_json_value(t));
  return a;
}

// The new id and the two time stamps of a save, as the page receives them back.
std::expected<void, std::string> stamp(std::string& id, std::string& created_at, std::string& updated_at) {
  // Read once, so a new record gets equal created_at and updated_at.
  std::string now = core::now_tr_text();
  // An empty id marks a new record. With an id present, created_at stays as the caller sent it and
  // only updated_at moves.
  if (id.empty()) {
    auto fresh = core::new_record_id();
    if (!fresh) return Fail(fresh.error());
    id = *fresh;
    created_at = now;
  }
  updated_at = now;
  return {};
}

}  // namespace

Result template_list() {
  auto dir = dirs::templates_dir();
  if (!dir) return Fail(dir.error());
  auto list = core::list_templates(*dir);
  if (!list) return Fail(core::store_error_message(list.error()));
  return template_array(*list);
}

Result template_get(std::string_view id) {
  auto dir = dirs::templates_dir();
  if (!dir) return Fail(dir.error());
  auto t = core::load_template(*dir, id);
  if (!t) return Fail(core::store_error_message(t.error()));
  return core::template_to_json_value(*t);
}

// The record is taken by value because stamp writes into it; the caller's own object does not
// change.
Result template_save(core::Template t) {
  if (auto s = stamp(t.id, t.created_at, t.updated_at); !s) return Fail(s.error());
  auto dir = dirs::templates_dir();
  if (!dir) return Fail(dir.error());
  if (auto r = core::save_template(*dir, t); !r) return Fail(core::store_error_message(r.error()));
  return core::template_to_json_value(t);
}

Result template_delete(std::string_view id) {
  auto dir = dirs::templates_dir();
  if (!dir) return Fail(dir.error());
  if (auto r = core::delete_record(*dir, id); !r) return Fail(core::store_error_message(r.error()));
  return Value(nullptr);
}

Result person_list() {
  auto dir = dirs::persons_dir();
  if (!dir) return Fail(dir.error());
  auto list = core::list_persons(*dir);
  if (!list) return Fail(core::store_error_message(list.error()));
  Value a = Value::array();
  for (const auto& p : *list) a.push_back(core::person_to_json_value(p));
  return a;
}

Result person_save(core::Person p) {
  // For a person, role_id plays the part that id plays for a template.
  if (auto s = stamp(p.role_id, p.created_at, p.updated_at); !s) return Fail(s.error());
  auto dir = dirs::persons_dir();
  if (!dir) return Fail(dir.error());
  if (auto r = core::save_person(*dir, p); !r) return Fail(core::store_error_message(r.error()));
  return core::person_to_json_value(p);
}

Result person_delete(std::string_view id) {
  auto dir = dirs::persons_dir();
  if (!dir) return Fail(dir.error());
  // The same store call deletes templates and persons; the folder alone decides which kind is
  // meant.
  if (auto r = core::delete_record(*dir, id); !r) return Fail(core::store_error_message(r.error()));
  return Value(nullptr);
}

// The first slot with the name decides the answer, and later slots with the same name are not
// looked at. The outcome is an error text, null or the normalized text.
Result template_role_reason(std::string_view template_id, std::string_view role_name) {
  auto dir = dirs::templates_dir();
  if (!dir) return Fail(kRoleTemplateUnreadable);
  auto t = core::load_template(*dir, template_id);
  if (!t) {
    // The store's own message goes to the log only, since the page gets the general text.
    dravik_qes_core::logging::warn(kLogTarget, "template_role_reason: template load failed: {}",
                                   core::store_error_message(t.error()));
    return Fail(kRoleTemplateUnreadable);
  }
  for (const auto& s : t->slots) {
    // Names are compared as stored, before normalizing, so "Role " with a trailing blank does not
    // match "Role".
    if (s.role_name != role_name) continue;
    auto n = dravik_qes_core::text::role_text_normalize(s.role_name);
    if (!n) {
      return Fail(n.error() == dravik_qes_core::text::RoleTextError::TooLong ? kRoleTooLong : kRoleBadCharacter);
    }
    // The outer level of n holds an error or a success, and the inner one may be empty even on
    // success, which is answered as null.
    if (!n->has_value()) return Value(nullptr);
    return Value(**n);
  }
  return Fail(kRoleNotInTemplate);
}

}  // namespace dravik_zozo_derez::commands::templates
