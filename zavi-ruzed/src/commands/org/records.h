// The organisation API's records: readers of the server's answers (object or
// array form), their page forms, and the server's error code of a failed answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::commands::org {

struct OrgSummary {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::uint32_t> member_count;
};

struct OrgUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
};

struct OrgMember {
  std::string id;
  std::optional<std::string> role;
  std::optional<OrgUser> user;
};

struct OrgInvite {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<std::string> status;
  std::optional<std::string> expires_at;
};

// Envelope readers: none when the body is not exactly the expected record.
std::optional<std::vector<OrgSummary>> read_summaries(std::string_view body);
std::optional<std::vector<OrgMember>> read_members(std::string_view body);
std::optional<std::vector<OrgInvite>> read_invites(std::string_view body);
std::optional<OrgInvite> read_created_invite(std::string_view body);

// The `error` text of a failed answer's body; none when there is no such text.
std::optional<std::string> read_error_code(std::string_view body);

dravik_qes_core::json::Value summary_json(const OrgSummary& s);
dravik_qes_core::json::Value member_json(const OrgMember& m);
dravik_qes_core::json::Value invite_json(const OrgInvite& i);

}  // namespace dravik_zozo_derez::commands::org
