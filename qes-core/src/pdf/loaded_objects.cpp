#include "pdf/loaded_objects.h"

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf/lexer.h"

namespace dravik_qes_core::pdf {

namespace {

bool is_null_keyword(const std::expected<Token, std::string>& t) {
  return t && t->kind == TokenKind::Keyword && t->raw == "null";
}

// "N G obj null" at the entry's offset, with the entry's own number and generation.
bool written_null_at(std::string_view bytes, QPDFObjGen og, long long offset) {
  if (offset < 0 || static_cast<unsigned long long>(offset) >= bytes.size()) return false;
  auto header = read_object_header(bytes, static_cast<std::size_t>(offset));
  if (!header || static_cast<int>(header->num) != og.getObj() || header->gen != og.getGen()) return false;
  return is_null_keyword(Lexer(bytes, header->body).next());
}

// The object stream lists the object and its value there is `null`.
bool written_null_in_stream(QPDF& q, QPDFObjGen og, int stream_number) {
  if (og.getGen() != 0) return false;
  QPDFObjectHandle stream = q.getObjectByID(stream_number, 0);
  if (!stream.isStream()) return false;
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle n = dict.getKey("/N");
  QPDFObjectHandle first = dict.getKey("/First");
  if (!n.isInteger() || !first.isInteger() || n.getIntValue() < 0 || first.getIntValue() < 0) return false;
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  const std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  Lexer pairs(text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(first.getIntValue()))));
  for (long long i = 0; i < n.getIntValue(); ++i) {
    auto num = pairs.next();
    auto off = pairs.next();
    if (!num || !off || num->kind != TokenKind::Integer || off->kind != TokenKind::Integer) return false;
    const auto number = integer_value(num->raw);
    const auto at = integer_value(off->raw);
    if (!number || !at || *at < 0) return false;
    if (*number != og.getObj()) continue;
    const unsigned long long pos = static_cast<unsigned long long>(first.getIntValue()) + static_cast<unsigned long long>(*at);
    if (pos >= text.size()) return false;
    return is_null_keyword(Lexer(text, static_cast<std::size_t>(pos)).next());
  }
  return false;
}

}  // namespace

LoadedObjects pdf_loaded_objects(QPDF& q, std::string_view bytes) {
  LoadedObjects out;
  for (const auto& [og, entry] : q.getXRefTable()) {
    if (entry.getType() == 0) continue;
    bool loaded = false;
    try {
      QPDFObjectHandle h = q.getObjectByObjGen(og);
      if (h.isInitialized() && !h.isNull()) {
        loaded = true;
      } else if (entry.getType() == 1) {
        loaded = written_null_at(bytes, og, entry.getOffset());
      } else if (entry.getType() == 2) {
        loaded = written_null_in_stream(q, og, entry.getObjStreamNumber());
      }
    } catch (const std::exception&) {
    }
    if (loaded) {
      out.objects.insert(og);
    } else {
      out.all = false;
    }
  }
  return out;
}

}  // namespace dravik_qes_core::pdf
