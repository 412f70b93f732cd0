/*
 * Keeps templates and persons as one JSON file per record, named after its id, and reads PNG
 * images by id. Reading goes from the file's bytes through strict parsing, the kind check and the
 * upgrade to the record's decoder; saving forces the kind and writes the whole text at once.
 * Certificate values are stripped both on the load and list paths and on the save path. Paths from
 * an id are formed only after record_id_valid accepts it. A bad file fails a single load but is
 * only skipped in a listing.
 */
#include "templates/store.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cmath>

#include "app_dirs/atomic_write.h"
#include "appearance/stamp_text.h"
#include "json/describe.h"
#include "json/record_text.h"
#include "logging/log.h"
#include "templates/ids.h"

namespace dravik_qes_core::templates {
namespace fs = std::filesystem;

// Each factory fills only the members its kind uses, and store_error_message reads just those. A
// new kind needs both a factory and a case there.
StoreError StoreError::from_io(util::IoError e) {
  StoreError s;
  s.kind = Kind::Io;
  s.io = std::move(e);
  return s;
}
StoreError StoreError::json(std::string description) {
  StoreError s;
  s.kind = Kind::Json;
  s.text = std::move(description);
  return s;
}
StoreError StoreError::wrong_kind(std::string expected, std::string found) {
  StoreError s;
  s.kind = Kind::WrongKind;
  s.expected = std::move(expected);
  s.found = std::move(found);
  return s;
}
StoreError StoreError::not_found(std::string id) {
  StoreError s;
  s.kind = Kind::NotFound;
  s.text = std::move(id);
  return s;
}
StoreError StoreError::invalid_id(std::string id) {
  StoreError s;
  s.kind = Kind::InvalidId;
  s.text = std::move(id);
  return s;
}

std::string store_error_message(const StoreError& e) {
  switch (e.kind) {
    case StoreError::Kind::Io:
      return "depolama G/Ç hatası: " + util::os_error_description(e.io);
    case StoreError::Kind::Json:
      return "kayıt JSON olarak çözümlenemedi: " + e.text;
    case StoreError::Kind::WrongKind:
      return "beklenen kayıt türü '" + e.expected + "', bulunan '" + e.found + "'";
    case StoreError::Kind::NotFound:
      return "kayıt bulunamadı: " + e.text;
    case StoreError::Kind::InvalidId:
      return "geçersiz kayıt kimliği: " + e.text;
  }
  return "";
}

// The id is checked before it becomes part of a path, so separators and dots never reach the file
// system. load, save and delete for both record types depend on this.
std::expected<fs::path, StoreError> record_path(const fs::path& folder, std::string_view id) {
  if (!record_id_valid(id)) return std::unexpected(StoreError::invalid_id(std::string(id)));
  return folder / (std::string(id) + ".json");
}

std::expected<std::vector<fs::path>, StoreError> list_json_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that does not exist yet is an empty store, not an error.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(StoreError::from_io(util::IoError::from_error_code(ec, "templates: list")));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    // Names with a leading dot are passed over even when they end in ".json".
    if (p.extension() != ".json" || name.starts_with(".")) continue;
    // A separate error code keeps a failed look at one file, which is merely skipped, from being
    // taken for a failed walk of the folder.
    std::error_code sec;
    if (!fs::is_regular_file(p, sec)) continue;
    out.push_back(p);
  }
  // A failed increment also moves the iterator to the end, so the loop can finish without reaching
  // its own test. Without this line a partial listing would pass as complete.
  if (ec) return std::unexpected(StoreError::from_io(util::IoError::from_error_code(ec, "templates: list")));
  // Directory order is unspecified; sorting by file name gives the same list each time.
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

namespace {

void upgrade_block(json::Value& block) {
  if (!block.is_object()) return;
  auto fp = block.find("font_pt");
  if (fp == block.end()) return;
  // Copied before the erase, which makes fp invalid. The old member goes away whatever its value.
  json::Value font_pt = *fp;
  block.erase("font_pt");
  auto fs_it = block.find("font_size_pt");
  bool has_size = fs_it != block.end() && !fs_it->is_null();
  bool integer = font_pt.is_number_unsigned() || font_pt.is_number_integer();
  // An existing font_size_pt that is not null wins over the old value. Otherwise a whole number
  // from 0 to 255 is converted, and anything else is dropped without setting a size.
  if (!has_size && integer) {
    // Capped before the signed cast: 18446744073709551615 becomes 1000, which the range test below
    // then refuses.
    std::int64_t n = font_pt.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(font_pt.get<std::uint64_t>(), 1000))
                                                  : font_pt.get<std::int64_t>();
    if (n >= 0 && n <= 255) {
      block["font_size_pt"] = static_cast<std::uint64_t>(appearance::font_size_from_font_pt(static_cast<std::uint8_t>(n)));
    }
  }
}

// Parses a record file's bytes, refuses a record of another kind, upgrades it.
std::expected<json::Value, StoreError> read_record_value(const fs::path& path, const char* expected_kind) {
  auto bytes = app_dirs::read_file_bytes(path);
  if (!bytes) return std::unexpected(StoreError::from_io(bytes.error()));
  auto v = json::parse_strict(*bytes);
  if (!v) return std::unexpected(StoreError::json(json::parse_error_text(v.error())));
  if (v->is_object()) {
    // Only a text that differs is refused here. A record without a kind passes, and a kind that is
    // not a text is left to the decoder.
    auto k = v->find("kind");
    if (k != v->end() && k->is_string() && k->get<std::string>() != expected_kind) {
      return std::unexpected(StoreError::wrong_kind(expected_kind, k->get<std::string>()));
    }
  }
  upgrade_record(*v);
  return std::move(*v);
}

// False on any failure of stat, including a folder that may not be searched, so the callers report
// all of these as NotFound.
bool metadata_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

template <typename R, typename Read, typename Strip>
std::expected<std::vector<R>, StoreError> list_records(const fs::path& folder, Read read, Strip strip,
                                                      const char* warning) {
  auto files = list_json_files(folder);
  if (!files) return std::unexpected(files.error());
  std::vector<R> out;
  for (const auto& f : *files) {
    // One damaged file costs only its own entry and a warning; only a failure to list the folder
    // fails the call. A file removed after the listing ends up here too.
    auto r = read(f);
    if (!r) {
      logging::emit(logging::Level::Warn, kStoreLogTarget, warning,
                    {{"path", f.string()}, {"error", store_error_message(r.error())}});
      continue;
    }
    strip(*r);
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<void, StoreError> write_record(const fs::path& path, const json::Value& value) {
  // The text is complete before the file is touched, so a record that cannot be dumped leaves the
  // stored one as it was.
  auto text = json::dump_record_pretty(value);
  if (!text) return std::unexpected(StoreError::json(text.error().message));
  auto w = app_dirs::write_atomic(path, *text);
  if (!w) return std::unexpected(StoreError::from_io(w.error()));
  return {};
}

}  // namespace

// Brings an older record to version 2 in memory; the file changes only when the record is saved.
// Records at 2 or above are left alone, so a second call does nothing. A missing or non-integer
// schema_version counts as old.
void upgrade_record(json::Value& v) {
  if (v.is_object()) {
    auto sv = v.find("schema_version");
    if (sv != v.end()) {
      bool is_int = sv->is_number_unsigned() || sv->is_number_integer();
      if (is_int && sv->is_number_unsigned() && sv->get<std::uint64_t>() >= 2) return;
      if (is_int && sv->is_number_integer() && sv->get<std::int64_t>() >= 2) return;
    }
  }
  if (!v.is_object()) return;
  // One function serves both kinds of record: a template has its blocks inside slots, a person has
  // one at the top level. Whichever is absent is skipped.
  auto slots = v.find("slots");
  if (slots != v.end() && slots->is_array()) {
    for (auto& s : *slots) {
      if (s.is_object()) {
        auto a = s.find("appearance");
        if (a != s.end()) upgrade_block(*a);
      }
    }
  }
  auto a = v.find("appearance");
  if (a != v.end()) upgrade_block(*a);
  v["schema_version"] = static_cast<std::uint64_t>(2);
}

// Changes the record in place, which is why save_template works on a copy.
void strip_template_cert_values(Template& t) {
  for (auto& s : t.slots) appearance::strip_cert_line_values(s.appearance.text_lines);
}

void strip_person_cert_values(Person& p) { appearance::strip_cert_line_values(p.appearance.text_lines); }

std::expected<Template, StoreError> read_template_file(const fs::path& path) {
  auto v = read_record_value(path, kTemplateKind);
  if (!v) return std::unexpected(v.error());
  auto t = template_from_json(*v);
  if (!t) return std::unexpected(StoreError::json(t.error()));
  return std::move(*t);
}

std::expected<Person, StoreError> read_person_file(const fs::path& path) {
  auto v = read_record_value(path, kPersonKind);
  if (!v) return std::unexpected(v.error());
  auto p = person_from_json(*v);
  if (!p) return std::unexpected(StoreError::json(p.error()));
  return std::move(*p);
}

std::expected<std::vector<Template>, StoreError> list_templates(const fs::path& folder) {
  return list_records<Template>(folder, read_template_file, strip_template_cert_values,
                                "skipping unreadable template file");
}

std::expected<std::vector<Person>, StoreError> list_persons(const fs::path& folder) {
  return list_records<Person>(folder, read_person_file, strip_person_cert_values, "skipping unreadable person file");
}

// The existence test comes before the read so that a missing record gives NotFound with its id
// rather than an Io error. A file that vanishes between the two steps still gives Io.
std::expected<Template, StoreError> load_template(const fs::path& folder, std::string_view id) {
  auto path = record_path(folder, id);
  if (!path) return std::unexpected(path.error());
  if (!metadata_readable(*path)) return std::unexpected(StoreError::not_found(std::string(id)));
  auto t = read_template_file(*path);
  if (t) strip_template_cert_values(*t);
  return t;
}

std::expected<Person, StoreError> load_person(const fs::path& folder, std::string_view role_id) {
  auto path = record_path(folder, role_id);
  if (!path) return std::unexpected(path.error());
  if (!metadata_readable(*path)) return std::unexpected(StoreError::not_found(std::string(role_id)));
  auto p = read_person_file(*path);
  if (p) strip_person_cert_values(*p);
  return p;
}

std::expected<void, StoreError> save_template(const fs::path& folder, const Template& t) {
  auto path = record_path(folder, t.id);
  if (!path) return std::unexpected(path.error());
  Template copy = t;
  // read_record_value refuses a record of another kind, so the kind is set here whatever the
  // caller's record holds; otherwise the saved file might not load again.
  copy.kind = kTemplateKind;
  strip_template_cert_values(copy);
  return write_record(*path, template_to_json_value(copy));
}

std::expected<void, StoreError> save_person(const fs::path& folder, const Person& p) {
  auto path = record_path(folder, p.role_id);
  if (!path) return std::unexpected(path.error());
  Person copy = p;
  copy.kind = kPersonKind;
  strip_person_cert_values(copy);
  return write_record(*path, person_to_json_value(copy));
}

std::expected<void, StoreError> delete_record(const fs::path& folder, std::string_view id) {
  auto path = record_path(folder, id);
  if (!path) return std::unexpected(path.error());
  if (!metadata_readable(*path)) return std::unexpected(StoreError::not_found(std::string(id)));
  std::error_code ec;
  // remove returns false without an error code when the file is already gone, for instance if it
  // was deleted after the test above. The code is then filled in so the Io error has a cause.
  if (!fs::remove(*path, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(StoreError::from_io(util::IoError::from_error_code(ec, "templates: remove")));
  }
  return {};
}

// A missing image is a normal result, an empty optional, unlike a missing record. Any other read
// failure is an error, so a caller can tell "no image" from "image could not be read".
std::expected<std::optional<std::string>, StoreError> read_asset(const fs::path& assets, std::string_view id) {
  if (!record_id_valid(id)) return std::unexpected(StoreError::invalid_id(std::string(id)));
  auto bytes = app_dirs::read_file_bytes(assets / (std::string(id) + ".png"));
  if (!bytes) {
    if (bytes.error().kind == util::IoErrorKind::NotFound && bytes.error().os_error == ENOENT) {
      return std::optional<std::string>{};
    }
    return std::unexpected(StoreError::from_io(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace dravik_qes_core::templates
