// Whether a PDF carries embedded files or active content, decided from its structure with a raw-byte fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/lexer.h"  // pdf_name_unescape, which the scans use
#include "pdf/loaded_objects.h"

namespace dravik_qes_core::pdf {

enum class ScanVerdict : std::uint8_t { Found = 0, Clean = 1, Unknown = 2 };

struct ActiveContentScan {
  bool pdfa3 = false;
  ScanVerdict embedded = ScanVerdict::Unknown;
};

// Input longer than this is not scanned.
inline constexpr std::size_t kActiveScanMaxInput = 268435456;

// What one walk over every object the reader loads tells the scans: which objects loaded, whether what they
// name is all there, and, when asked, the first of them (in the order of the entries) that holds an embedded
// file or nests too deep to tell.
struct ObjectSurvey {
  LoadedObjects loaded;
  std::set<int> missing;  // numbers of objects a loaded object names that did not load
  bool too_deep = false;  // a loaded object nests deeper than the walk goes
  bool failed = false;    // the reader failed while the walk looked into an object
  int attachment = 0;     // 1 an embedded file, -1 too deep or unreadable, 0 neither (or not asked)
  std::vector<QPDFObjGen> inert_annotations;  // in order: objects that, as annotations, hold nothing to scan
  // Objects not built that, as pages, name nothing for the scan but their annotations: those, in order.
  std::map<QPDFObjGen, std::vector<QPDFObjGen>> leaf_pages;
};

// Walks every loaded object once through `reader`.
ObjectSurvey pdf_object_survey(ObjectReader& reader, bool attachment_test = false);

ActiveContentScan pdf_active_content_scan(std::string_view bytes);
// The same the reader's way only, never from the bytes: what the scan from the bytes must agree with wherever
// it answers.
ActiveContentScan pdf_active_content_scan_reader(std::string_view bytes);
// The same for a document whose cross-reference data lists `objects` (ascending, each with the offset of its
// header) and whose newest trailer dictionary stands at `trailer`, read straight from the bytes without the
// reader. Nothing when any object is not in plain syntax (plain_object.h), an object names one not listed, or
// the bytes do not read so: the reader's way then answers, as it would for every document this one answers.
std::optional<ActiveContentScan> pdf_active_content_scan_plain(std::string_view bytes,
                                                               std::vector<std::pair<QPDFObjGen, std::size_t>> objects,
                                                               std::size_t trailer);
// The same over a document already loaded from these bytes.
ActiveContentScan pdf_active_content_scan(QPDF& doc, std::string_view bytes);
// The same with the survey of that document done, through the reader that made it.
ActiveContentScan pdf_active_content_scan(QPDF& doc, std::string_view bytes, ObjectReader& reader,
                                          const ObjectSurvey& survey);

// The first name token that matches a marker (or carries a "#" escape); the position after it.
std::optional<std::size_t> pdf_token_scan(std::string_view bytes, std::span<const std::string_view> markers);

// Clean when every referenced object was loaded, or when the raw bytes show no
// object header of a missing object and no object stream among the skipped objects.
ScanVerdict pdf_objstm_scan(QPDF& doc, std::string_view bytes);
ScanVerdict pdf_objstm_verdict(const ObjectSurvey& survey, std::string_view bytes);

}  // namespace dravik_qes_core::pdf
