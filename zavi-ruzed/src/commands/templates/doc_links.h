// Links from a template to the document it was drawn on, kept in "template-documents.json".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/templates/records.h"

namespace dravik_zozo_derez::commands::templates {

inline constexpr const char* kEmptyTemplateId = "Şablon kimliği boş olamaz";

struct DocLink {
  std::string path;
  std::optional<std::string> sha256;
  std::string linked_at;
};

using TemplateLinks = std::map<std::string, DocLink>;

std::optional<std::filesystem::path> template_links_path();
// An absent, unreadable or unusable file gives an empty map.
TemplateLinks load_template_links();
TemplateLinks parse_template_links(std::string_view text);
// Keys in byte order, two-space indentation, no final line break.
std::string template_links_text(const TemplateLinks& links);
// Every failure is ignored: losing the file loses only remembered links.
void save_template_links(const TemplateLinks& links);

Result template_doc_link_get(std::string_view template_id);
Result template_doc_link_set(std::string_view template_id, std::string_view path,
                             const std::optional<std::string>& sha256);
Result template_doc_link_forget(std::string_view template_id);

}  // namespace dravik_zozo_derez::commands::templates
