/*
 * Writes and reads the "eyp" entry of the child's result, where null stands for no view. The
 * consistency check is separate: reading does not run it, so a caller that relies on the two
 * verdicts agreeing must call it.
 */
#include "verify_child/eyp_member.h"

#include <string_view>

#include "json/record_read.h"
#include "json/write.h"
#include "verify/report_names.h"

namespace dravik_zozo_derez::verify_child {

namespace json = dravik_qes_core::json;
namespace verify = dravik_qes_core::verify;

void serialize_eyp_member(json::TextWriter& w, const std::optional<EypView>& view) {
  w.key("eyp");
  if (!view) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("verdict");
  w.string(verify::enum_name(view->verdict));
  w.key("json");
  // The view's JSON is dumped first and inserted as raw text, so it nests as a value and not as a
  // quoted string. If the dump fails, null keeps the object well formed.
  auto text = json::dump_compact(view->json);
  if (text) {
    w.raw(*text);
  } else {
    w.null();
  }
  w.end_object();
}

json::Read<std::optional<EypView>> deserialize_eyp_member(json::Cursor& c) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == json::Token::Null) {
    // The null was only peeked at, so it must be consumed or the cursor would stay on it.
    if (auto skipped = c.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
    return std::optional<EypView>();
  }
  static constexpr std::string_view kFields[] = {"verdict", "json"};
  EypView view;
  auto read = json::read_record(c, {.name = "EypView", .fields = kFields, .refuse_unknown = true},
                                [&view](std::size_t i, json::Cursor& cur) -> json::Read<void> {
                                  // The index follows the order of `kFields`: 0 is "verdict", 1 is
                                  // "json". Reordering the names means changing this test too.
                                  if (i == 0) return json::store(view.verdict, verify::deserialize_simple_verdict(cur));
                                  auto held = cur.hold();
                                  if (!held) return std::unexpected(std::move(held.error()));
                                  view.json = std::move(held->value);
                                  return {};
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<EypView>(std::move(view));
}

bool eyp_view_consistent(const EypView& view) {
  if (!view.json.is_object()) return false;
  // A missing or non-string "verdict" counts as inconsistent; the type test must precede
  // `get_ref`, which throws on another type.
  const auto found = view.json.find("verdict");
  if (found == view.json.end() || !found->is_string()) return false;
  return found->get_ref<const std::string&>() == verify::enum_name(view.verdict);
}

}  // namespace dravik_zozo_derez::verify_child
