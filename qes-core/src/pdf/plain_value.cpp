/*
 * Parses PDF objects by recursive descent into trees of shared nodes and answers dictionary,
 * array, name and stream queries on them. Nodes hold views into the document's bytes, so those
 * bytes must outlive the values. A reference stays as written in the tree; a query follows it
 * through the source pointer that the value carries, so the PlainSource must stay at its address
 * while its values are queried. The source finds the object's offset by binary search and parses
 * it again on each request, keeping no cache.
 */
#include "pdf/plain_value.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "pdf/lexer.h"
#include "pdf/plain_object.h"

namespace dravik_qes_core::pdf {

// The kind decides which fields count. The builder sets the text to the first token of whatever it
// parses, so an array's node holds "[" there and a reference's only the object number.
struct PlainValue::Node {
  Kind kind = Kind::Null;
  std::string_view text;  // a name or number as written (a name with its '/')
  QPDFObjGen ref;
  std::vector<PlainValue> items;                              // an array's
  std::vector<std::pair<std::string_view, PlainValue>> keys;  // a dictionary's, in byte order of the keys
  std::shared_ptr<const Node> dict;                           // a stream's dictionary
  std::string_view data;                                      // a stream's data
};

namespace {

// Never returns, so code after a failed check may rely on what was checked, as when next()
// dereferences its token.
[[noreturn]] void not_plain(const char* what) {
  throw std::runtime_error(std::string("pdf: not a plain object: ") + what);
}

}  // namespace

// Builds values from the bytes with the project's lexer; anything outside plain syntax throws.
class PlainBuilder {
 public:
  PlainBuilder(std::string_view bytes, std::size_t pos, const PlainSource* source)
      : bytes_(bytes), lex_(bytes, pos), source_(source) {}

  // Running out of tokens throws, so the array and dictionary loops end on truncated input instead
  // of waiting for a closing bracket.
  Token next() {
    auto t = lex_.next();
    if (!t || t->kind == TokenKind::End) not_plain("no token");
    return *t;
  }

  // The caller has already read the first token, because it had to rule out a closing bracket. On
  // return the lexer stands just after the value's last token.
  PlainValue value(const Token& t) {
    auto node = std::make_shared<PlainValue::Node>();
    node->text = t.raw;
    switch (t.kind) {
      case TokenKind::Integer: {
        // "N G R" is one value.
        const std::size_t save = lex_.pos();
        // Reads from the lexer directly, not through next(): finding no token here only means that
        // the integer stands alone.
        auto gen = lex_.next();
        const bool two = gen && gen->kind == TokenKind::Integer;
        auto r = two ? lex_.next() : gen;
        if (two && r && r->kind == TokenKind::Keyword && r->raw == "R") {
          const auto num = integer_value(t.raw);
          const auto g = integer_value(gen->raw);
          // The bound by INT_MAX keeps the casts below from changing the number.
          if (!num || !g || *num <= 0 || *num > INT_MAX || *g < 0 || *g > 65535) not_plain("reference");
          node->kind = PlainValue::Kind::Reference;
          node->ref = QPDFObjGen(static_cast<int>(*num), static_cast<int>(*g));
        } else {
          // Gives back the tokens looked at. In "[1 2 3]" the 1 is followed by 2 and 3, not by
          // "R", so 2 must be read again as an item of its own.
          lex_.seek(save);
          node->kind = PlainValue::Kind::Integer;
        }
        break;
      }
      case TokenKind::Real: node->kind = PlainValue::Kind::Real; break;
      case TokenKind::Name:
        if (t.raw.find('#') != std::string_view::npos) not_plain("escaped name");
        node->kind = PlainValue::Kind::Name;
        break;
      case TokenKind::LiteralString:
      case TokenKind::HexString: node->kind = PlainValue::Kind::String; break;
      case TokenKind::Keyword:
        // The keyword null passes both tests and keeps the node's default kind.
        if (t.raw == "true" || t.raw == "false") {
          node->kind = PlainValue::Kind::Boolean;
        } else if (t.raw != "null") {
          not_plain("keyword");
        }
        break;
      case TokenKind::ArrayOpen:
        node->kind = PlainValue::Kind::Array;
        for (Token i = next(); i.kind != TokenKind::ArrayClose; i = next()) node->items.push_back(value(i));
        break;
      case TokenKind::DictOpen: {
        node->kind = PlainValue::Kind::Dictionary;
        for (Token k = next(); k.kind != TokenKind::DictClose; k = next()) {
          if (k.kind != TokenKind::Name || k.raw.find('#') != std::string_view::npos) not_plain("dictionary key");
          // In "<< /A >>" the closing bracket is taken as the value of /A and throws as an
          // unexpected token.
          node->keys.emplace_back(k.raw, value(next()));
        }
        auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        // find_key searches by halves and needs this order; sorting also brings equal keys
        // together for the check below.
        std::sort(node->keys.begin(), node->keys.end(), by_key);
        if (std::adjacent_find(node->keys.begin(), node->keys.end(), [](const auto& a, const auto& b) {
              return a.first == b.first;
            }) != node->keys.end()) {
          not_plain("key twice");
        }
        break;
      }
      default: not_plain("token");
    }
    return PlainValue(std::move(node), source_);
  }

  std::size_t pos() const { return lex_.pos(); }

  // The object `og` written at the lexer's place: header, value, and a stream's data when one follows.
  PlainValue object(QPDFObjGen og) {
    auto header = read_object_header(bytes_, lex_.pos());
    if (!header || static_cast<int>(header->num) != og.getObj() || header->gen != og.getGen()) not_plain("header");
    lex_.seek(header->body);
    PlainValue v = value(next());
    const Token after = next();
    // After any value but a dictionary, "stream" falls through to the "endobj" check and throws.
    if (after.kind == TokenKind::Keyword && after.raw == "stream" && v.node_->kind == PlainValue::Kind::Dictionary) {
      const auto start = plain_stream_data_start(bytes_, lex_.pos());
      if (!start) not_plain("stream line end");
      const std::size_t data = *start;
      // getKey leaves a reference unresolved, so an indirect /Length is not an Integer here and
      // throws, as does a missing one.
      const PlainValue length = v.getKey("/Length");
      const auto n = length.node_ && length.node_->kind == PlainValue::Kind::Integer ? integer_value(length.node_->text)
                                                                                     : std::nullopt;
      // Subtracting avoids an overflow in data + n. With 1000 bytes and data at 200, a length of
      // 800 passes this check and 801 throws.
      if (!n || *n < 0 || static_cast<std::uint64_t>(*n) > bytes_.size() - data) not_plain("stream length");
      // The data is jumped over, not read as tokens; "endstream" must then be the next token,
      // which confirms the length.
      lex_.seek(data + static_cast<std::size_t>(*n));
      const Token end = next();
      if (end.kind != TokenKind::Keyword || end.raw != "endstream") not_plain("end of stream");
      auto stream = std::make_shared<PlainValue::Node>();
      stream->kind = PlainValue::Kind::Stream;
      stream->dict = v.node_;
      stream->data = bytes_.substr(data, static_cast<std::size_t>(*n));
      v = PlainValue(std::move(stream), source_);
      const Token last = next();
      if (last.kind != TokenKind::Keyword || last.raw != "endobj") not_plain("end of object");
      return v;
    }
    if (after.kind != TokenKind::Keyword || after.raw != "endobj") not_plain("end of object");
    return v;
  }

 private:
  std::string_view bytes_;
  Lexer lex_;
  const PlainSource* source_;
};

// A default-built value has no node and counts as null, like a parsed null.
PlainValue::Kind PlainValue::kind() const { return node_ ? node_->kind : Kind::Null; }

QPDFObjGen PlainValue::getObjGen() const { return isIndirect() ? node_->ref : QPDFObjGen(); }

// Without a source a reference comes back as itself, so it is neither null nor a dictionary to the
// queries.
PlainValue PlainValue::resolved() const {
  if (!isIndirect() || source_ == nullptr) return *this;
  return source_->value(node_->ref);
}

const PlainValue::Node* PlainValue::dict_node() const {
  return kind() == Kind::Dictionary ? node_.get() : nullptr;  // callers resolve a reference first
}

bool PlainValue::isNameAndEquals(std::string_view name) const {
  const PlainValue r = resolved();
  return r.kind() == Kind::Name && r.node_->text == name;
}

namespace {

template <class Keys>
const PlainValue* find_key(const Keys& keys, std::string_view key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key, [](const auto& e, std::string_view k) { return e.first < k; });
  return it != keys.end() && it->first == key ? &it->second : nullptr;
}

}  // namespace

bool PlainValue::hasKey(std::string_view key) const {
  // This local keeps a freshly parsed node alive while d points into it.
  const PlainValue r = resolved();
  const Node* d = r.dict_node();
  if (d == nullptr) return false;
  const PlainValue* v = find_key(d->keys, key);
  // isNull follows a reference, so this may parse the named object, and throw if that is not
  // plain.
  return v != nullptr && !v->isNull();
}

PlainValue PlainValue::getKey(std::string_view key) const {
  const PlainValue r = resolved();
  const Node* d = r.dict_node();
  if (d == nullptr) return {};
  const PlainValue* v = find_key(d->keys, key);
  return v != nullptr ? *v : PlainValue();
}

int PlainValue::getArrayNItems() const {
  const PlainValue r = resolved();
  return r.kind() == Kind::Array ? static_cast<int>(r.node_->items.size()) : 0;
}

std::vector<PlainValue> PlainValue::getArrayAsVector() const {
  const PlainValue r = resolved();
  return r.kind() == Kind::Array ? r.node_->items : std::vector<PlainValue>{};
}

std::map<std::string, PlainValue> PlainValue::getDictAsMap() const {
  std::map<std::string, PlainValue> out;
  const PlainValue r = resolved();
  if (const Node* d = r.dict_node()) {
    for (const auto& [k, v] : d->keys) out.emplace(std::string(k), v);
  }
  return out;
}

// Shares the stream's dictionary node without copying it. A plain dictionary gives null, not
// itself.
PlainValue PlainValue::getDict() const {
  const PlainValue r = resolved();
  return r.kind() == Kind::Stream ? PlainValue(r.node_->dict, r.source_) : PlainValue();
}

// The view points into the document's bytes, not into the node, so it outlasts the local value.
std::string_view PlainValue::raw_stream_bytes() const {
  const PlainValue r = resolved();
  return r.kind() == Kind::Stream ? r.node_->data : std::string_view();
}

std::optional<std::int64_t> PlainValue::integer() const {
  return kind() == Kind::Integer ? integer_value(node_->text) : std::nullopt;
}

std::string_view PlainValue::name() const { return kind() == Kind::Name ? node_->text : std::string_view(); }

// Arrays, dictionaries and references give an empty text although their nodes hold a first token.
std::string_view PlainValue::text() const {
  switch (kind()) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
    case Kind::Name:
    case Kind::String: return node_->text;
    default: return {};
  }
}

PlainValue pdf_plain_object_value(std::string_view bytes, QPDFObjGen og, std::size_t offset) {
  PlainBuilder b(bytes, offset, nullptr);
  return b.object(og);
}

PlainSource::PlainSource(std::string_view bytes, std::vector<std::pair<QPDFObjGen, std::size_t>> objects)
    : bytes_(bytes), objects_(std::move(objects)) {}

PlainValue PlainSource::value(QPDFObjGen og) const {
  auto it = std::lower_bound(objects_.begin(), objects_.end(), og, [](const auto& e, QPDFObjGen k) { return e.first < k; });
  if (it == objects_.end() || it->first != og) return {};
  PlainBuilder b(bytes_, it->second, this);
  PlainValue v;
  try {
    v = b.object(og);
  } catch (...) {
    // A failed parse counts too. The count is the distance the lexer moved, stream data included:
    // from offset 500 to 1700 adds 1200.
    parsed_ += b.pos() - it->second;
    throw;
  }
  parsed_ += b.pos() - it->second;
  // The scan's one-step resolution holds only for objects that are not themselves references.
  if (v.isIndirect()) not_plain("an object that is a reference");
  return v;
}

// Expects no object header or end keyword, and leaves whatever follows the dictionary unread.
PlainValue PlainSource::dictionary_at(std::size_t offset) const {
  PlainBuilder b(bytes_, offset, this);
  const Token t = b.next();
  if (t.kind != TokenKind::DictOpen) not_plain("no dictionary");
  PlainValue v = b.value(t);
  parsed_ += b.pos() - offset;
  return v;
}

}  // namespace dravik_qes_core::pdf
