/*
 * Opens a PDF for the viewer: finds its path, reads it whole, inspects it on a blocking worker and
 * builds the view the page shows. A document that may not be signed can still be opened; the
 * reason travels in signing_blocked. Failures to read or inspect end the flow with a Turkish text
 * instead.
 */
#include "sign/open_pdf.h"

#include <filesystem>
#include <memory>

#include "pades/docmdp.h"
#include "runtime/runtime.h"
#include "sign/failure_texts.h"
#include "sign/sign_flow.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::sign {
namespace {

namespace pades = dravik_qes_core::pades;

constexpr const char* kOpenDialogClosedText = "Dosya seçme penceresi beklenmedik şekilde kapandı";
constexpr const char* kInspectDiedText = "PDF açılamadı. Lütfen tekrar deneyin.";

}  // namespace

// The switch has no default, so a compiler can warn about a refusal without a text. A value
// outside the enumeration gives an empty view.
std::string_view open_refusal_text(pades::DocMdpRefusal refusal) {
  using R = pades::DocMdpRefusal;
  switch (refusal) {
    case R::Certified:
      return "Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse doğrulama araçları o "
             "imzayı geçersiz gösterir. Bu belge imzalanamaz.";
    case R::Unreadable:
      return "Belgenin değişiklik izinleri okunamadı. Önceki imzaları korumak için bu belge imzalanamaz.";
    case R::EmbeddedFiles:
      return "Bu PDF gömülü dosya ekleri içeriyor (PDF/A-3 türü). Ekler imza görüntüsünde görünmez. Lütfen ek "
             "içermeyen bir PDF kullanın; bu belge imzalanamaz.";
    case R::EmbeddedFilesUnreadable:
      return "Belgenin dosya eki yapısı okunamadı. Görünmeyen içeriğin imzalanmaması için bu belge imzalanamaz.";
    case R::Encrypted:
      return "Bu PDF şifrelenmiş (açılış parolası veya kullanım kısıtlamasıyla korunuyor olabilir). Lütfen "
             "şifrelenmemiş bir sürümünü seçin ya da belgeyi size gönderen kişiden isteyin; bu belge imzalanamaz.";
    case R::AmbiguousStructure: return pades::kAmbiguousStructureText;
  }
  return "";
}

// A refusal does not end the inspection, because the pages may still be readable and worth
// showing. It is kept and attached to the result once the page tree has been read.
std::expected<InspectedPdf, std::string> open_pdf_inspect(std::string_view bytes) {
  std::optional<pades::DocMdpRefusal> refusal = pades::read_docmdp(bytes);
  auto pages = pdf_page_tree(bytes);
  if (!pages) {
    // Encryption explains why the pages could not be read, so its text replaces the page reader's
    // error. With other refusals the page reader's own error is returned.
    if (refusal == pades::DocMdpRefusal::Encrypted) return std::unexpected(std::string(open_refusal_text(*refusal)));
    return std::unexpected(pages.error());
  }
  InspectedPdf out;
  out.pages = std::move(*pages);
  if (refusal) {
    out.signing_blocked =
        DocumentRefusal{std::string(pades::docmdp_refusal_code(*refusal)), std::string(open_refusal_text(*refusal))};
  }
  return out;
}

std::string open_pdf_display_path(std::string_view path) { return dravik_qes_core::util::utf8_lossy(path); }

// Just the last path component is named, in display form, since the text must be valid UTF-8 even
// if the file name is not.
std::string empty_file_text(std::string_view path) {
  const std::string name = open_pdf_display_path(std::filesystem::path(path).filename().string());
  return "\"" + name + "\" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.";
}

// There are three endings: an error text, a view, or success without a view when the user
// cancelled the dialog. A given path skips the dialog.
asio::awaitable<std::expected<std::optional<OpenPdfView>, std::string>> open_pdf_flow(runtime::Runtime& rt,
                                                                                       std::optional<std::string> path,
                                                                                       OpenDialog dialog) {
  if (!path) {
    // Awaited in a statement of its own: g++ 12 destroys a co_await result inside ?: too early.
    OpenAnswer answer;
    if (dialog) answer = co_await dialog();
    // The outer layer is empty when the dialog gave no answer, or when no dialog was passed in.
    if (!answer) co_return std::unexpected(std::string(kOpenDialogClosedText));
    // The inner layer is empty when the user chose nothing, which is no error.
    if (!*answer) co_return std::optional<OpenPdfView>{};
    auto local = save_answer_path(**answer);
    if (!local) co_return std::unexpected(local.error());
    path = *local;
  }
  // Despite its name, this returns the file's bytes on success; the Turkish text is its error
  // side.
  auto bytes = file_error_message(std::filesystem::path(*path));
  if (!bytes) co_return std::unexpected(bytes.error());
  // An empty file is no damaged PDF: say so and name it, as verification does.
  if (bytes->empty()) co_return std::unexpected(empty_file_text(*path));
  // The job holds its own share of the bytes, so they stay alive while the worker reads them, and
  // this coroutine can still encode them afterwards without a second copy.
  auto shared = std::make_shared<std::string>(std::move(*bytes));
  auto job = [shared] { return open_pdf_inspect(*shared); };
  auto inspected = co_await runtime::spawn_blocking(rt, std::move(job));
  // The outer result says whether the job itself ran to its end; the inner one, checked next,
  // holds the inspection's own error.
  if (!inspected) co_return std::unexpected(std::string(kInspectDiedText));
  if (!*inspected) co_return std::unexpected((*inspected).error());
  OpenPdfView view;
  // The display form: the page and its JSON take UTF-8 only, so bytes of another encoding show as U+FFFD.
  view.path = open_pdf_display_path(*path);
  // Base64 makes four characters of three bytes, so the text is about a third larger than the
  // file.
  view.bytes_base64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(shared->data()), shared->size()));
  view.pages = std::move((*inspected)->pages);
  view.signing_blocked = std::move((*inspected)->signing_blocked);
  // The page signs by the path it shows, which no longer names this file: it is shown, not signed.
  if (!view.signing_blocked && view.path != *path) {
    view.signing_blocked = DocumentRefusal{std::string(kPathNotUtf8Code), std::string(kPathNotUtf8Text)};
  }
  co_return std::optional<OpenPdfView>(std::move(view));
}

}  // namespace dravik_zozo_derez::sign
