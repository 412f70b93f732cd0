// The last signing operations, read back from the audit log for the profile screen.
#include "audit/recent_activity.h"

#include <algorithm>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "util/utf8.h"

namespace dravik_qes_core::audit {
namespace {

// Reads audit.log whole, keeps its sign_pdf records in file order, then reverses them and cuts the
// list to the limit. profile_recent_activity resolves the data folder and leaves the work to
// recent_activity_in; recent_activity_item_json turns one item into a JSON object. A data folder
// or log that cannot be had gives an empty list rather than an error.
constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kMaxLimit = 100;

// An absent member and one of another type both read as nullopt, so one odd field does not cost
// the whole record.
std::optional<std::string> string_member(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json::Value recent_activity_item_json(const RecentActivityItem& item) {
  json::Value v = json::Value::object();
  v["ts"] = item.ts;
  // An absent optional is written as null, so the key is present in every object.
  v["file"] = item.file ? json::Value(*item.file) : json::Value(nullptr);
  v["success"] = item.success;
  v["error"] = item.error ? json::Value(*item.error) : json::Value(nullptr);
  v["pades_level"] = item.pades_level ? json::Value(*item.pades_level) : json::Value(nullptr);
  return v;
}

std::vector<RecentActivityItem> recent_activity_in(const std::filesystem::path& dir,
                                                   std::optional<std::uint32_t> limit) {
  // No limit gives 20, 500 gives 100, and 0 stays 0, which returns before the file is read.
  const std::size_t effective = limit ? std::min(*limit, kMaxLimit) : kDefaultLimit;
  std::vector<RecentActivityItem> items;
  if (effective == 0) return items;

  // Only the current log: right after a rotation the list starts afresh.
  auto bytes = app_dirs::read_file_bytes(dir / "audit.log");
  if (!bytes) return items;

  std::string_view all(*bytes);
  std::size_t pos = 0;
  while (pos < all.size()) {
    auto nl = all.find('\n', pos);
    auto end = nl == std::string_view::npos ? all.size() : nl;
    std::string_view line = all.substr(pos, end - pos);
    // A last line without a line break still counts; setting pos to the size then ends the loop.
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // A damaged line costs only that line, whatever is wrong with it.
    if (!util::utf8_valid(line)) continue;
    auto v = json::parse_strict(line);
    if (!v || !v->is_object()) continue;
    auto action = v->find("action");
    if (action == v->end() || !action->is_string() ||
        action->get_ref<const std::string&>() != "sign_pdf") {
      continue;
    }
    RecentActivityItem item;
    item.ts = string_member(*v, "ts").value_or("");
    item.file = string_member(*v, "file");
    auto success = v->find("success");
    // Only a JSON true counts as success: a missing member, or the string "true", reads as false.
    item.success = success != v->end() && success->is_boolean() && success->get<bool>();
    item.error = string_member(*v, "error");
    item.pades_level = string_member(*v, "pades_level");
    items.push_back(std::move(item));
  }

  // The cut must follow the reversal, or the oldest records would be kept: of 30 records with a
  // limit of 20, the 30th down to the 11th remain.
  std::reverse(items.begin(), items.end());
  if (items.size() > effective) items.resize(effective);
  return items;
}

std::vector<RecentActivityItem> profile_recent_activity(std::optional<std::uint32_t> limit) {
  auto dir = app_dirs::data_dir();
  if (!dir) return {};
  return recent_activity_in(*dir, limit);
}

}  // namespace dravik_qes_core::audit
