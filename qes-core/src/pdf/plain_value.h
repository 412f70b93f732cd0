// Objects in plain syntax built straight from a document's bytes, for a document whose every object is plain
// (see plain_object.h): the values the active-content scan looks at, with the queries it asks of them answered
// as the reader (qpdf) answers them for the same bytes, so one scan serves both. Nothing is read until asked, and
// a value is kept only while its caller holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

namespace dravik_qes_core::pdf {

class PlainSource;
class PlainBuilder;

class PlainValue {
 public:
  enum class Kind : unsigned char { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

  PlainValue() = default;

  // The queries of the reader's object handle, under its names; a reference answers for its object, as the
  // reader's handle does, except where the reader's handle answers for the reference itself.
  bool isIndirect() const { return kind() == Kind::Reference; }
  QPDFObjGen getObjGen() const;
  bool isNull() const { return resolved().kind() == Kind::Null; }
  bool isDictionary() const { return resolved().kind() == Kind::Dictionary; }
  bool isArray() const { return resolved().kind() == Kind::Array; }
  bool isStream() const { return resolved().kind() == Kind::Stream; }
  bool isNameAndEquals(std::string_view name) const;
  // A key whose value is null, or names an object that is null, is not there (the reader's rule).
  bool hasKey(std::string_view key) const;
  // The value as written (a reference stays one); null when absent.
  PlainValue getKey(std::string_view key) const;
  int getArrayNItems() const;
  std::vector<PlainValue> getArrayAsVector() const;
  // Keys in byte order with their values as written, null values and references to null objects included, as
  // the reader gives them.
  std::map<std::string, PlainValue> getDictAsMap() const;
  // A stream's dictionary.
  PlainValue getDict() const;
  // A stream's data as written in the file.
  std::string_view raw_stream_bytes() const;
  // An integer's value as written (not through a reference); nothing for any other value.
  std::optional<std::int64_t> integer() const;
  // A name as written, '/' included (not through a reference); empty for any other value.
  std::string_view name() const;
  // The value's kind as written (a reference is one), and a scalar's token as written (a name with its '/', a
  // string with its parentheses or angle brackets); what a comparison with the reader's value needs.
  Kind type() const { return kind(); }
  std::string_view text() const;

 private:
  friend class PlainSource;
  friend class PlainBuilder;
  friend PlainValue pdf_plain_object_value(std::string_view, QPDFObjGen, std::size_t);
  struct Node;
  PlainValue(std::shared_ptr<const Node> node, const PlainSource* source) : node_(std::move(node)), source_(source) {}
  Kind kind() const;
  // The object a reference names (one step: the source's objects are never themselves references); any other
  // value itself.
  PlainValue resolved() const;
  const Node* dict_node() const;  // a dictionary's own node; nullptr for any other value (a reference included)

  std::shared_ptr<const Node> node_;
  const PlainSource* source_ = nullptr;
};

// The object `og` written at `offset`, built, a stream with its data; its references are not followed (no
// source). Throws std::runtime_error when the bytes there are not one plain object.
PlainValue pdf_plain_object_value(std::string_view bytes, QPDFObjGen og, std::size_t offset);

// The objects of one document in plain syntax, each at its offset.
class PlainSource {
 public:
  // `objects` ascending by (number, generation), each with the offset of its header; the bytes outlive this.
  PlainSource(std::string_view bytes, std::vector<std::pair<QPDFObjGen, std::size_t>> objects);

  // The value of object `og`; null for an object not listed. Throws std::runtime_error when the bytes at its
  // offset are not one plain object (the caller then reads the document the reader's way).
  PlainValue value(QPDFObjGen og) const;
  // A direct dictionary written at `offset` (a trailer's). Throws as value does.
  PlainValue dictionary_at(std::size_t offset) const;
  // The objects are read from the bytes (the scan's shortcuts hold).
  bool reads_bytes() const { return true; }
  // The bytes read so far by value and dictionary_at, each read counted again: what a walk's budget bounds.
  std::size_t bytes_parsed() const { return parsed_; }

 private:
  std::string_view bytes_;
  std::vector<std::pair<QPDFObjGen, std::size_t>> objects_;
  mutable std::size_t parsed_ = 0;
};

}  // namespace dravik_qes_core::pdf
