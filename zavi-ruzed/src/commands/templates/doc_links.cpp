/*
 * Remembers one document per template id in a single JSON object on disk. The get, set and forget
 * calls each load the whole file into a map, and set and forget change that map and write it back
 * whole, so nothing is held in memory between calls. Reading is all or nothing: one entry that
 * cannot be read gives an empty map, the same as a file that is not there. Only a blank template
 * id on set is answered as an error.
 */
#include "commands/templates/doc_links.h"

#include <sys/stat.h>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "appearance/text_util.h"
#include "json/record_text.h"
#include "templates/tr_time.h"

namespace dravik_zozo_derez::commands::templates {
namespace json = dravik_qes_core::json;

namespace {

// Takes two shapes: an array by position (path, digest, time) or an object by key. ["/a.pdf",
// null, "t"] gives the path, no digest and the time "t", and ["/a.pdf"] alone is enough. Null is
// accepted only for the digest.
std::optional<DocLink> read_link(const Value& v) {
  DocLink link;
  if (v.is_array()) {
    if (v.empty() || v.size() > 3 || !v[0].is_string()) return std::nullopt;
    link.path = v[0].get<std::string>();
    if (v.size() > 1 && !v[1].is_null()) {
      if (!v[1].is_string()) return std::nullopt;
      link.sha256 = v[1].get<std::string>();
    }
    if (v.size() > 2) {
      if (!v[2].is_string()) return std::nullopt;
      link.linked_at = v[2].get<std::string>();
    }
    return link;
  }
  if (!v.is_object()) return std::nullopt;
  bool has_path = false;
  // Keys other than the three are passed over, but a known key with the wrong type rejects the
  // entry. Only the path is required; a missing linked_at stays an empty string.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "path") {
      if (!it->is_string()) return std::nullopt;
      link.path = it->get<std::string>();
      has_path = true;
    } else if (it.key() == "sha256") {
      if (it->is_null()) continue;
      if (!it->is_string()) return std::nullopt;
      link.sha256 = it->get<std::string>();
    } else if (it.key() == "linked_at") {
      if (!it->is_string()) return std::nullopt;
      link.linked_at = it->get<std::string>();
    }
  }
  if (!has_path) return std::nullopt;
  return link;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or any stat
// failure gives false.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> template_links_path() {
  auto dir = dravik_qes_core::app_dirs::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "template-documents.json";
}

TemplateLinks parse_template_links(std::string_view text) {
  // A repeated key anywhere makes the whole file unusable, like any other fault.
  auto v = json::parse_strict(text);
  if (!v || !v->is_object()) return {};
  TemplateLinks links;
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto link = read_link(*it);
    // Entries already read are dropped too, so callers never see a partly read file.
    if (!link) return {};
    links[it.key()] = std::move(*link);
  }
  return links;
}

TemplateLinks load_template_links() {
  auto path = template_links_path();
  if (!path) return {};
  auto bytes = dravik_qes_core::app_dirs::read_file_bytes(*path);
  if (!bytes) return {};
  return parse_template_links(*bytes);
}

std::string template_links_text(const TemplateLinks& links) {
  Value o = Value::object();
  for (const auto& [id, link] : links) {
    Value l = Value::object();
    l["path"] = link.path;
    if (link.sha256) l["sha256"] = *link.sha256;
    l["linked_at"] = link.linked_at;
    o[id] = std::move(l);
  }
  return json::dump_record_pretty(o).value_or("{}");
}

void save_template_links(const TemplateLinks& links) {
  auto path = template_links_path();
  if (!path) return;
  (void)dravik_qes_core::app_dirs::write_atomic(*path, template_links_text(links));
}

Result template_doc_link_get(std::string_view template_id) {
  TemplateLinks links = load_template_links();
  auto it = links.find(std::string(template_id));
  // An id without a link is a normal answer, null, and not an error.
  if (it == links.end()) return Value(nullptr);
  Value o = Value::object();
  o["path"] = it->second.path;
  // The answer always carries the digest key, null when unknown, whereas the stored text leaves
  // the key out.
  o["sha256"] = it->second.sha256 ? Value(*it->second.sha256) : Value(nullptr);
  o["linked_at"] = it->second.linked_at;
  o["exists"] = is_regular_file(it->second.path);
  return o;
}

Result template_doc_link_set(std::string_view template_id, std::string_view path,
                             const std::optional<std::string>& sha256) {
  if (dravik_qes_core::appearance::is_blank(template_id)) return std::unexpected(std::string(kEmptyTemplateId));
  TemplateLinks links = load_template_links();
  // A blank path means "remove the link", so set can also erase; the file is written again in both
  // cases.
  if (dravik_qes_core::appearance::is_blank(path)) {
    links.erase(std::string(template_id));
  } else {
    links[std::string(template_id)] = DocLink{std::string(path), sha256, dravik_qes_core::templates::now_tr_text()};
  }
  save_template_links(links);
  return Value(nullptr);
}

Result template_doc_link_forget(std::string_view template_id) {
  TemplateLinks links = load_template_links();
  // The file is written only when an entry was really removed.
  if (links.erase(std::string(template_id)) > 0) save_template_links(links);
  return Value(nullptr);
}

}  // namespace dravik_zozo_derez::commands::templates
