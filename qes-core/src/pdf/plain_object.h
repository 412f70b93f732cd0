// The objects one object names, read by the lexer straight from the bytes without building the object: the
// cheap way through every object of a large document, where building each one with the reader costs many
// times the object's size in time and memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

namespace dravik_qes_core::pdf {

struct PlainObject {
  std::vector<QPDFObjGen> named;  // every "N G R" in it, in order, repeats kept
  bool stream = false;
  // As a page's annotation it holds nothing for the active-content scan: not a dictionary (a stream
  // included), or one without /AF, /A and /AA whose /Subtype, if any, is a name other than /FileAttachment
  // and /RichMedia.
  bool inert_annotation = false;
  // As a page: a dictionary without /Kids, /AF and /AA whose /Annots is an array written in it holding
  // references only; those references, in order. Nothing otherwise.
  std::optional<std::vector<QPDFObjGen>> leaf_page_annots;
};

// The object `og` written at `offset`, when it is in plain syntax that the reader reads to the same value
// without a warning, and holds nothing the scans must look at closely; nothing otherwise, and the caller
// reads it the reader's way. Plain: "N G obj", one value and "endobj", or a dictionary with a direct /Length
// followed by "stream", one line end, that many bytes and "endstream endobj", with more than white space after
// it; numbers, names without "#" escapes, strings, true, false, null and references; dictionaries with names
// for keys, each once. Looked at closely: an /EF key, a /Type that is not a plain name or is /EmbeddedFile,
// a reference to object 0, and nesting of more than 32 arrays and dictionaries.
std::optional<PlainObject> pdf_plain_object(std::string_view bytes, QPDFObjGen og, std::size_t offset);
// The same into `out`, whose lists keep their room from one object to the next (a walk over every object of a
// document allocates once, not per object); false, and `out` holds nothing of use, when not plain.
bool pdf_plain_object(std::string_view bytes, QPDFObjGen og, std::size_t offset, PlainObject& out);
// Where a stream's data starts after its "stream" keyword ends at `after`: past one LF or one CR LF, the only
// line ends the reader takes there without a warning; nothing otherwise.
std::optional<std::size_t> plain_stream_data_start(std::string_view bytes, std::size_t after);
// The same for a member of an object stream: one value in plain syntax at `offset` of the stream's decoded data,
// with neither header nor end keyword (a member is never a stream).
bool pdf_plain_member(std::string_view data, std::size_t offset, PlainObject& out);

}  // namespace dravik_qes_core::pdf
