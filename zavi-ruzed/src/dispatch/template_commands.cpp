/*
 * Serves the stored templates and persons, the links from templates to documents, and the import
 * and export of template bundles. Most commands read a few text arguments, call one function in
 * the templates code and convert its result with answer_of. Whole records are decoded by
 * record_arg first, so the save functions receive typed values. Import and export take their
 * folders from store_folders, and export runs as a job on the blocking pool because it waits for a
 * save dialog and writes a file.
 */
#include "dispatch/template_commands.h"

#include "services/app_version.h"
#include "services/dialogs.h"
#include "ipc/save_answer.h"
#include "app_dirs/data_dir.h"
#include "commands/templates/bundle_export.h"
#include "commands/templates/bundle_import.h"
#include "commands/templates/doc_links.h"
#include "commands/templates/records.h"
#include "json/describe.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::dispatch {
namespace {

namespace tpl = commands::templates;
namespace core = dravik_qes_core::templates;
namespace dirs = dravik_qes_core::app_dirs;

// The one place where a result of the templates code becomes an Answer: the value as it is, or the
// error as a failure text.
Answer answer_of(tpl::Result r) {
  if (r) return std::move(*r);
  return fail_text(r.error());
}

// A missing argument is turned into an empty string and not refused here, so the called function
// has to deal with an empty id or path.
std::string text_arg(Invocation& inv, std::string_view key) { return inv.args.text(key).value_or(""); }

// A record argument that does not decode is refused like any other argument
// that does not fit: the body does not run.
template <typename Record, typename Decode>
std::expected<Record, Answer> record_arg(Invocation& inv, std::string_view key, Decode decode) {
  const Value* v = inv.args.find(key);
  // An absent argument produces the same kind of error as a failed decode, so one check below
  // handles both. The type is spelled out because both branches of the conditional must agree.
  auto r = v ? decode(*v) : std::expected<Record, std::string>(std::unexpected(dravik_qes_core::json::missing_field_text(key)));
  // The error side already holds a finished Answer naming the argument and the command, so the
  // caller can return it as it stands.
  if (!r) return std::unexpected(fail_text(invalid_args_text(key, inv.spec.name, r.error())));
  return std::move(*r);
}

// The record is moved on into the save, since it is not needed here afterwards.
Answer template_save(Invocation& inv) {
  auto t = record_arg<core::Template>(inv, "template", core::template_from_json);
  if (!t) return std::move(t.error());
  return answer_of(tpl::template_save(std::move(*t)));
}

Answer person_save(Invocation& inv) {
  auto p = record_arg<core::Person>(inv, "person", core::person_from_json);
  if (!p) return std::move(p.error());
  return answer_of(tpl::person_save(std::move(*p)));
}

// Looks up the folders in a fixed order and stops at the first failure, so the caller gets either
// a full set or that one error.
tpl::FoldersOr store_folders() {
  auto templates = dirs::templates_dir();
  if (!templates) return std::unexpected(templates.error());
  auto persons = dirs::persons_dir();
  if (!persons) return std::unexpected(persons.error());
  auto assets = dirs::assets_dir();
  if (!assets) return std::unexpected(assets.error());
  return tpl::StoreFolders{*templates, *persons, *assets};
}

Answer template_import_inspect(Invocation& inv) {
  // The folder lookup is handed over unopened, error included, so the inspect function decides
  // what a missing folder means.
  return answer_of(tpl::template_import_inspect(text_arg(inv, "bundleJson"), dirs::templates_dir()));
}

Answer template_import_bundle(Invocation& inv) {
  // The raw text is kept because the refusal below quotes it back. A value such as "merge" is
  // answered with the list of accepted words, and the import does not start.
  std::string resolution_text = text_arg(inv, "resolution");
  auto resolution = tpl::parse_import_resolution(resolution_text);
  if (!resolution) {
    return fail_text(invalid_args_text(
        "resolution", inv.spec.name,
        dravik_qes_core::json::unknown_variant_text(resolution_text, "one of `copy-safe`, `overwrite`, `skip`")));
  }
  // A missing allowChecksumMismatch counts as false, so a mismatch has to be allowed explicitly by
  // the caller.
  return answer_of(tpl::template_import_bundle(text_arg(inv, "bundleJson"), *resolution,
                                               inv.args.boolean("allowChecksumMismatch").value_or(false),
                                               store_folders()));
}

// The bundle is built and written on the blocking pool; the save dialog is
// shown by the event-loop thread, parented to the main window.
asio::awaitable<Answer> template_export_to_path(Invocation& inv) {
  ipc::Host* host = &inv.app.host;
  std::string id = text_arg(inv, "templateId");
  // The return type is written out because the paths return different types, an error or a Value,
  // which a lambda could not deduce. Host pointer and id are captured as copies, so the job does
  // not use the Invocation.
  auto job = [host, id]() -> tpl::Result {
    auto folders = store_folders();
    if (!folders) return std::unexpected(folders.error());
    // The bundle is built before the dialog opens: the suggested file name comes from it, and a
    // failed build is reported without first asking the user for a place.
    auto built = tpl::build_export_bundle(folders->templates, folders->persons, folders->assets, id,
                                          app::app_version().value_or(""));
    if (!built) return std::unexpected(built.error());
    ipc::FileDialogOptions options;
    options.title = "Şablon paketini kaydet";
    options.suggested_name = built->file_name;
    options.filters.push_back(ipc::FileFilter{tpl::kBundleFilterName, {"*.json"}});
    options.place = ipc::kPlaceTemplates;
    auto answer = app::save_file_answer_blocking(*host, std::string(kMainLabel), std::move(options));
    // The outer layer is empty when the dialog ended without an answer, which is an error. The
    // inner layer is empty when no file was chosen, which is a normal end and answers null.
    if (!answer) return std::unexpected(std::string(ipc::kSaveDialogGoneText));
    if (!*answer) return Value(nullptr);
    // The answer has to be turned into a local path before writing; one that cannot be is an
    // error, and nothing is written.
    auto chosen = ipc::local_path_of_answer(**answer);
    if (!chosen) return std::unexpected(std::string(ipc::kNotALocalPathText));
    // The path is returned only after the write succeeded, so a caller that receives a path can
    // take the export as done.
    if (auto w = tpl::write_export(*chosen, built->text); !w) return std::unexpected(w.error());
    return Value(*chosen);
  };
  auto outcome = co_await runtime::spawn_blocking(inv.app.runtime, std::move(job));
  // Reached when the job gave no result at all; errors found inside it arrive through the inner
  // result on the next line.
  if (!outcome) co_return fail_text("templates: export task failed");
  co_return answer_of(std::move(*outcome));
}

}  // namespace

// Commands that just forward text arguments are written as lambdas here, the longer ones are named
// functions above.
void register_template_commands(Dispatcher& d) {
  d.register_sync("template_list", [](Invocation&) { return answer_of(tpl::template_list()); });
  d.register_sync("template_get", [](Invocation& inv) { return answer_of(tpl::template_get(text_arg(inv, "id"))); });
  d.register_sync("template_save", template_save);
  d.register_sync("template_delete", [](Invocation& inv) { return answer_of(tpl::template_delete(text_arg(inv, "id"))); });
  d.register_sync("person_list", [](Invocation&) { return answer_of(tpl::person_list()); });
  d.register_sync("person_save", person_save);
  d.register_sync("person_delete", [](Invocation& inv) { return answer_of(tpl::person_delete(text_arg(inv, "id"))); });
  d.register_sync("template_role_reason", [](Invocation& inv) {
    return answer_of(tpl::template_role_reason(text_arg(inv, "templateId"), text_arg(inv, "roleName")));
  });
  d.register_sync("template_doc_link_get",
                  [](Invocation& inv) { return answer_of(tpl::template_doc_link_get(text_arg(inv, "templateId"))); });
  // The hash is passed as an optional, so the link function can tell a missing hash from an empty
  // one, while a missing path arrives as an empty string.
  d.register_sync("template_doc_link_set", [](Invocation& inv) {
    return answer_of(tpl::template_doc_link_set(text_arg(inv, "templateId"), text_arg(inv, "path"), inv.args.text("sha256")));
  });
  d.register_sync("template_doc_link_forget",
                  [](Invocation& inv) { return answer_of(tpl::template_doc_link_forget(text_arg(inv, "templateId"))); });
  d.register_sync("template_import_inspect", template_import_inspect);
  d.register_sync("template_import_bundle", template_import_bundle);
  d.register_async("template_export_to_path", template_export_to_path);
}

}  // namespace dravik_zozo_derez::dispatch
