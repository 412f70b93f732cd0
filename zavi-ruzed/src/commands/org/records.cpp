/*
 * Parses the organisation API's answers into typed records and writes those records back as JSON
 * for the page. A list body goes through the envelope, then item by item through a record reader,
 * and each record reader gets its members by position from one shared lookup that accepts both the
 * object and the array form. Reading is strict: one wrong member refuses its record, and one
 * refused record refuses the whole list. The writers put null where an optional member has no
 * value.
 */
#include "commands/org/records.h"

#include <initializer_list>
#include <map>

namespace dravik_zozo_derez::commands::org {
namespace {

using dravik_qes_core::json::Value;

// One member of a record: its name and, for `member_count` only, a second name.
struct Field {
  const char* name;
  const char* alias = nullptr;
};

// The values of a record's members by their position in `fields`, from either
// form of the record; none when the form is wrong or a member is given twice.
std::optional<std::vector<const Value*>> members_of(const Value& v, std::initializer_list<Field> fields) {
  // Slot i belongs to fields[i], so the callers' indexes must follow the order of their field
  // lists. The pointers lead into `v`, which has to outlive the result.
  std::vector<const Value*> out(fields.size(), nullptr);
  if (v.is_array()) {
    // An array carries no names, so its length must match exactly. An object may lack members,
    // whose slots stay null, and its unknown keys are ignored.
    if (v.size() != fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    std::size_t i = 0;
    for (const Field& f : fields) {
      if (key == f.name || (f.alias && key == f.alias)) {
        // The slot is set even when the value is JSON null, so {"member_count": null,
        // "memberCount": 5} is refused too.
        if (out[i]) return std::nullopt;  // the same member twice, also under its two names
        out[i] = &value;
      }
      ++i;
    }
  }
  return out;
}

// A missing member and an explicit null count as the same thing.
bool absent(const Value* v) { return v == nullptr || v->is_null(); }

// The id is the one required member: missing, null or not a string refuses the record, while an
// empty string passes.
bool read_id(const Value* v, std::string& out) {
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// True means acceptable, not that a text was found; an absent member leaves `out` empty.
bool read_text(const Value* v, std::optional<std::string>& out) {
  if (absent(v)) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read_count(const Value* v, std::optional<std::uint32_t>& out) {
  if (absent(v)) return true;
  if (!v->is_number_unsigned()) return false;
  auto n = v->get<std::uint64_t>();
  // Checked in 64 bits before narrowing: 4294967295 is kept, while 4294967296 is refused instead
  // of wrapping to 0.
  if (n > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

std::optional<OrgSummary> summary_from(const Value& v) {
  // In array form ["a", "b", "c", 5] reads as id "a", name "b", role "c" and a count of 5.
  auto m = members_of(v, {{"id"}, {"name"}, {"role"}, {"member_count", "memberCount"}});
  OrgSummary s;
  // `!m` has to come first, since the tests after it dereference `m`.
  if (!m || !read_id((*m)[0], s.id) || !read_text((*m)[1], s.name) || !read_text((*m)[2], s.role) ||
      !read_count((*m)[3], s.member_count)) {
    return std::nullopt;
  }
  return s;
}

std::optional<OrgUser> user_from(const Value& v) {
  auto m = members_of(v, {{"id"}, {"email"}, {"first_name"}, {"last_name"}});
  OrgUser u;
  if (!m || !read_id((*m)[0], u.id) || !read_text((*m)[1], u.email) || !read_text((*m)[2], u.first_name) ||
      !read_text((*m)[3], u.last_name)) {
    return std::nullopt;
  }
  return u;
}

std::optional<OrgMember> member_from(const Value& v) {
  auto m = members_of(v, {{"id"}, {"role"}, {"user"}});
  OrgMember out;
  if (!m || !read_id((*m)[0], out.id) || !read_text((*m)[1], out.role)) return std::nullopt;
  // A member without a user is valid, but a user that is present and malformed refuses the member.
  if (!absent((*m)[2])) {
    auto user = user_from(*(*m)[2]);
    if (!user) return std::nullopt;
    out.user = std::move(*user);
  }
  return out;
}

std::optional<OrgInvite> invite_from(const Value& v) {
  auto m = members_of(v, {{"id"}, {"email"}, {"role"}, {"status"}, {"expires_at"}});
  OrgInvite i;
  if (!m || !read_id((*m)[0], i.id) || !read_text((*m)[1], i.email) || !read_text((*m)[2], i.role) ||
      !read_text((*m)[3], i.status) || !read_text((*m)[4], i.expires_at)) {
    return std::nullopt;
  }
  return i;
}

// The `data` of an Envelope body; none when the body is not one.
std::optional<Value> envelope_data(std::string_view body) {
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (!parsed) return std::nullopt;
  auto m = members_of(*parsed, {{"data"}});
  // Only a missing `data` stops here. {"data": null} passes and is refused later, as null is
  // neither a list nor a record.
  if (!m || !(*m)[0]) return std::nullopt;
  // Returned as a copy, because the pointer leads into `parsed`, which ends with this function.
  return *(*m)[0];
}

// An empty array gives an empty list, which callers must keep apart from none.
template <class T, class Reader>
std::optional<std::vector<T>> read_list(std::string_view body, Reader reader) {
  auto data = envelope_data(body);
  if (!data || !data->is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(data->size());
  for (const Value& item : *data) {
    auto record = reader(item);
    // A bad item is not skipped, so the page never gets a silently shortened list.
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

}  // namespace

std::optional<std::vector<OrgSummary>> read_summaries(std::string_view body) {
  return read_list<OrgSummary>(body, summary_from);
}

std::optional<std::vector<OrgMember>> read_members(std::string_view body) {
  return read_list<OrgMember>(body, member_from);
}

std::optional<std::vector<OrgInvite>> read_invites(std::string_view body) {
  return read_list<OrgInvite>(body, invite_from);
}

std::optional<OrgInvite> read_created_invite(std::string_view body) {
  auto data = envelope_data(body);
  if (!data) return std::nullopt;
  return invite_from(*data);
}

std::optional<std::string> read_error_code(std::string_view body) {
  // Read like every other record: as an object or as the one-element array of its members.
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (!parsed) return std::nullopt;
  auto m = members_of(*parsed, {{"error"}});
  std::optional<std::string> code;
  // A wrong type and an absent text both end as none, so the caller cannot tell them apart.
  if (!m || !read_text((*m)[0], code)) return std::nullopt;
  return code;
}

Value summary_json(const OrgSummary& s) {
  Value out = Value::object();
  out["id"] = s.id;
  out["name"] = text_or_null(s.name);
  out["role"] = text_or_null(s.role);
  // Written under this one name, whichever of the two the server used.
  out["member_count"] = s.member_count ? Value(*s.member_count) : Value(nullptr);
  return out;
}

Value member_json(const OrgMember& m) {
  Value out = Value::object();
  out["id"] = m.id;
  out["role"] = text_or_null(m.role);
  // The user is nested as its own object, or null as a whole when the member has none.
  if (m.user) {
    Value user = Value::object();
    user["id"] = m.user->id;
    user["email"] = text_or_null(m.user->email);
    user["first_name"] = text_or_null(m.user->first_name);
    user["last_name"] = text_or_null(m.user->last_name);
    out["user"] = std::move(user);
  } else {
    out["user"] = nullptr;
  }
  return out;
}

Value invite_json(const OrgInvite& i) {
  Value out = Value::object();
  out["id"] = i.id;
  out["email"] = text_or_null(i.email);
  out["role"] = text_or_null(i.role);
  out["status"] = text_or_null(i.status);
  out["expires_at"] = text_or_null(i.expires_at);
  return out;
}

}  // namespace dravik_zozo_derez::commands::org
