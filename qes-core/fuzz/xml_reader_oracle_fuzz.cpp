// Fuzz target: whatever the XML reader accepts for a signature is read alike by libxml2 (when the build has it)
// and read again alike by the reader itself from its own canonical form; memory stays bounded by the limits.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"

#ifdef DRAVIK_FUZZ_LIBXML2
#include <libxml/c14n.h>
#include <libxml/parser.h>
#endif

namespace {

namespace tree = dravik_qes_core::verify::tree;
namespace c14n = dravik_qes_core::verify::c14n;

// The canonical form a verifier would digest, or none when it would refuse every signature over the document.
bool canonical(std::string_view xml, std::string& out) {
  const auto t = tree::xml_tree_parse(xml, 100000, 64u << 20);
  if (!t || t->has_outer_pi || t->has_internal_subset) return false;
  c14n::StringSink sink;
  c14n::c14n_inclusive_document(*t->root, nullptr, sink);
  out = sink.text();
  return true;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "xml reader oracle: %s\n", what);
  std::abort();
}

#ifdef DRAVIK_FUZZ_LIBXML2
void quiet(void*, const char*, ...) {}

// libxml2's canonical form without comments, reading nothing from outside; false when it refuses the document.
bool libxml2_canonical(std::string_view xml, std::string& out) {
  static const bool silenced = [] {
    xmlSetGenericErrorFunc(nullptr, quiet);
    return true;
  }();
  (void)silenced;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlChar* text = nullptr;
  const int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &text);
  xmlFreeDoc(doc);
  if (n < 0) return false;
  out.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
  xmlFree(text);
  return true;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::string ours;
  if (!canonical(xml, ours)) return 0;
  // Our canonical form is itself a document we read to the same form.
  std::string again;
  if (!canonical(ours, again) || again != ours) disagree("the canonical form does not read back to itself");
#ifdef DRAVIK_FUZZ_LIBXML2
  std::string theirs;
  if (!libxml2_canonical(xml, theirs)) disagree("libxml2 refuses a document we read");
  if (theirs != ours) disagree("libxml2 reads another document than we do");
#endif
  return 0;
}
