// The template store: record files of templates and persons and the template images in the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templates/person_record.h"
#include "templates/template_record.h"
#include "util/io_error.h"
#include "util/os_error.h"

namespace dravik_qes_core::templates {

inline constexpr const char* kStoreLogTarget = "dravik_qes_core::templates::store";

struct StoreError {
  enum class Kind { Io, Json, WrongKind, NotFound, InvalidId };
  Kind kind = Kind::Io;
  util::IoError io;      // Io
  std::string text;      // Json: the reader's description; NotFound/InvalidId: the id
  std::string expected;  // WrongKind
  std::string found;     // WrongKind

  static StoreError from_io(util::IoError e);
  static StoreError json(std::string description);
  static StoreError wrong_kind(std::string expected, std::string found);
  static StoreError not_found(std::string id);
  static StoreError invalid_id(std::string id);
};

// The Turkish text of a store failure, placeholder filled.
std::string store_error_message(const StoreError& e);

std::expected<std::filesystem::path, StoreError> record_path(const std::filesystem::path& folder, std::string_view id);

// The record files of a folder in file-name byte order: regular files (links
// followed) named "*.json", not starting with "."; a missing folder gives none.
std::expected<std::vector<std::filesystem::path>, StoreError> list_json_files(const std::filesystem::path& folder);

// Read, parse (a repeated key is refused), refuse another kind, upgrade an
// older record, decode.
std::expected<Template, StoreError> read_template_file(const std::filesystem::path& path);
std::expected<Person, StoreError> read_person_file(const std::filesystem::path& path);

// Every readable record in file-name order; an unreadable file is skipped
// with a warning. Certificate values are dropped from every line.
std::expected<std::vector<Template>, StoreError> list_templates(const std::filesystem::path& folder);
std::expected<std::vector<Person>, StoreError> list_persons(const std::filesystem::path& folder);

std::expected<Template, StoreError> load_template(const std::filesystem::path& folder, std::string_view id);
std::expected<Person, StoreError> load_person(const std::filesystem::path& folder, std::string_view role_id);

// Writes kind and the record without certificate values atomically under its id.
std::expected<void, StoreError> save_template(const std::filesystem::path& folder, const Template& t);
std::expected<void, StoreError> save_person(const std::filesystem::path& folder, const Person& p);

std::expected<void, StoreError> delete_record(const std::filesystem::path& folder, std::string_view id);

// The bytes of assets/<id>.png, none when there is no such file.
std::expected<std::optional<std::string>, StoreError> read_asset(const std::filesystem::path& assets,
                                                                 std::string_view id);

// Brings a parsed record of an older layout to schema version 2 (font_pt of
// appearance blocks folded into font_size_pt); version 2 and above stay as read.
void upgrade_record(json::Value& v);

// Drops the values of "from-cert" lines from every appearance block.
void strip_template_cert_values(Template& t);
void strip_person_cert_values(Person& p);

}  // namespace dravik_qes_core::templates
