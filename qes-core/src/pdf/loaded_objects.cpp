/*
 * Turns cross-reference entries into objects, trying the document's bytes first and asking qpdf
 * when a byte read is refused. load() tries the plain scan, then a clean parse, then qpdf, and
 * only then looks in the bytes for a written null; value() goes the same way without the plain
 * scan. from_bytes_ gates every byte read, and once value() clears it, qpdf answers from then on.
 * Byte reads at an offset share input_ and tokenizer_, so each one seeks first. Object stream
 * members go through a small cache of decoded streams that load() and value() both use.
 */
#include "pdf/loaded_objects.h"

#include <algorithm>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf/lexer.h"
#include "pdf/flate.h"
#include "pdf/plain_object.h"
#include "pdf/plain_value.h"
#include "pdf/xref_reader.h"

namespace dravik_qes_core::pdf {

namespace {

bool is_null_keyword(const std::expected<Token, std::string>& t) {
  return t && t->kind == TokenKind::Keyword && t->raw == "null";
}

// "N G obj null" at the entry's offset, with the entry's own number and generation.
bool written_null_at(std::string_view bytes, QPDFObjGen og, long long offset) {
  // The sign is tested before the cast, because a negative offset would turn into a huge unsigned
  // one.
  if (offset < 0 || static_cast<unsigned long long>(offset) >= bytes.size()) return false;
  auto header = read_object_header(bytes, static_cast<std::size_t>(offset));
  // A null under another object's header proves nothing about this entry, so both number and
  // generation must match.
  if (!header || static_cast<int>(header->num) != og.getObj() || header->gen != og.getGen()) return false;
  return is_null_keyword(Lexer(bytes, header->body).next());
}

// The object stream lists the object and its value there is `null`.
bool written_null_in_stream(QPDF& q, QPDFObjGen og, int stream_number) {
  // Members of an object stream have generation 0 by definition, so any other generation cannot be
  // listed there.
  if (og.getGen() != 0) return false;
  QPDFObjectHandle stream = q.getObjectByID(stream_number, 0);
  if (!stream.isStream()) return false;
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle n = dict.getKey("/N");
  QPDFObjectHandle first = dict.getKey("/First");
  if (!n.isInteger() || !first.isInteger() || n.getIntValue() < 0 || first.getIntValue() < 0) return false;
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  const std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  // The lexer sees only the bytes before /First, so a /N that is too large runs into the end and
  // returns false instead of reading member data as number pairs.
  Lexer pairs(text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(first.getIntValue()))));
  for (long long i = 0; i < n.getIntValue(); ++i) {
    auto num = pairs.next();
    auto off = pairs.next();
    if (!num || !off || num->kind != TokenKind::Integer || off->kind != TokenKind::Integer) return false;
    const auto number = integer_value(num->raw);
    const auto at = integer_value(off->raw);
    if (!number || !at || *at < 0) return false;
    // The first pair with this number decides; a later pair with the same number is not looked at.
    if (*number != og.getObj()) continue;
    // Listed offsets count from /First: with /First 20 and a listed offset of 7, the value is read
    // at byte 27 of the decoded data.
    const unsigned long long pos = static_cast<unsigned long long>(first.getIntValue()) + static_cast<unsigned long long>(*at);
    if (pos >= text.size()) return false;
    return is_null_keyword(Lexer(text, static_cast<std::size_t>(pos)).next());
  }
  return false;
}

// Where qpdf looks for the header: offsets count from byte 0 only when the file starts with it.
bool header_at_start(std::string_view bytes) { return bytes.starts_with("%PDF-"); }

// Unlike PDF white space, this set has the vertical tab and lacks NUL, so a NUL after the last
// endobj counts as content in read_clean().
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// buffer_ wraps the caller's bytes without copying, and the const_cast is there only because
// Buffer takes a mutable pointer. input_ points at buffer_, so buffer_ must stay declared before
// it.
ObjectReader::ObjectReader(QPDF& q, std::string_view bytes)
    : q_(q),
      bytes_(bytes),
      // Strings of an encrypted file are decrypted by the reader's own load only; a damaged file (the reader
      // warned while loading it) may have been read through rebuilt data whose objects the bytes need not match.
      from_bytes_(header_at_start(bytes) && !q.isEncrypted() && q.numWarnings() == 0),
      buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
      input_(std::make_shared<BufferInputSource>("object", &buffer_, false)) {
  // Without byte reading the table stays empty, and walk() takes its own copy of the entries.
  if (from_bytes_) table_ = reader_entries();
}

// The map's ascending order carries over to the list; the halving search in find_entry() and
// add_last() in walk() both depend on it.
ObjectReader::Entries ObjectReader::reader_entries() const {
  const std::map<QPDFObjGen, QPDFXRefEntry> table = q_.getXRefTable();
  return Entries(table.begin(), table.end());
}

// The pointer leads into `entries` and holds only while that list is neither changed nor
// destroyed.
const QPDFXRefEntry* ObjectReader::find_entry(const Entries& entries, QPDFObjGen og) {
  auto it = std::lower_bound(entries.begin(), entries.end(), og, [](const auto& e, QPDFObjGen k) { return e.first < k; });
  return it != entries.end() && it->first == og ? &it->second : nullptr;
}

ObjectReader::Read ObjectReader::read_clean(QPDFObjGen og, long long offset) {
  if (!from_bytes_ || offset <= 0 || static_cast<unsigned long long>(offset) >= bytes_.size()) return {};
  // The parser can report damage as a warning and still return a value, so a changed count is
  // treated as a failed read.
  const std::size_t warnings = q_.numWarnings();
  try {
    input_->seek(offset, SEEK_SET);
    // The last argument allows bad tokens: they come back as a token that fails the checks below,
    // not as an exception.
    const QPDFTokenizer::Token num = tokenizer_.readToken(input_, "object", true);
    const QPDFTokenizer::Token gen = tokenizer_.readToken(input_, "object", true);
    const QPDFTokenizer::Token obj = tokenizer_.readToken(input_, "object", true);
    if (!num.isInteger() || !gen.isInteger() || !obj.isWord("obj")) return {};
    if (QUtil::string_to_ll(num.getValue().c_str()) != og.getObj() ||
        QUtil::string_to_ll(gen.getValue().c_str()) != og.getGen()) {
      return {};
    }
    bool empty = false;
    // No decrypter is passed, as encrypted files never get here. Passing q_ lets references inside
    // the value resolve through the reader.
    QPDFObjectHandle value = QPDFObjectHandle::parse(input_, "object", tokenizer_, empty, nullptr, &q_);
    if (empty || q_.numWarnings() != warnings) return {};
    Read out{Read::Kind::Value, value};
    QPDFTokenizer::Token after = tokenizer_.readToken(input_, "object", true);
    if (value.isDictionary() && after.isWord("stream")) {
      // The reader's stream checks, each met without its recovery: a line end right after the keyword, a
      // direct length, and the end keyword where that length puts it.
      char ch = 0;
      if (input_->read(&ch, 1) != 1) return {};
      // LF or CR LF may follow the keyword; a CR alone is refused.
      if (ch == '\r' && (input_->read(&ch, 1) != 1 || ch != '\n')) return {};
      if (ch != '\n') return {};
      const qpdf_offset_t data = input_->tell();
      QPDFObjectHandle length = value.getKey("/Length");
      // A length given by reference would make the reader load another object, so it is left to
      // the reader.
      if (length.isIndirect() || !length.isInteger() || length.getIntValue() < 0) return {};
      const unsigned long long end = static_cast<unsigned long long>(data) +
                                     static_cast<unsigned long long>(length.getIntValue());
      // With data at byte 200 and a length of 50, the end is 250, which must not lie past the last
      // byte before the seek.
      if (end > bytes_.size()) return {};
      input_->seek(static_cast<qpdf_offset_t>(end), SEEK_SET);
      if (!tokenizer_.readToken(input_, "object", true).isWord("endstream")) return {};
      after = tokenizer_.readToken(input_, "object", true);
      // The value is still only the dictionary. load() accepts that, while value() goes on to the
      // reader for a real stream object.
      out.kind = Read::Kind::StreamDict;
    }
    if (!after.isWord("endobj") || q_.numWarnings() != warnings) return {};
    // The reader fails an object that the end of the file follows with nothing but white space.
    std::size_t rest = static_cast<std::size_t>(input_->tell());
    while (rest < bytes_.size() && is_c_space(bytes_[rest])) ++rest;
    if (rest >= bytes_.size()) return {};
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// Returns whether the entry counts as loaded. After an unbuilt read, `seen` points into `plain`,
// so the caller must keep `plain` unchanged until its visit is over.
bool ObjectReader::load(QPDFObjGen og, const QPDFXRefEntry& entry, ObjectSeen& seen,
                        PlainObject& plain) {
  try {
    if (entry.getType() == 1 && from_bytes_ && entry.getOffset() > 0) {
      if (pdf_plain_object(bytes_, og, static_cast<std::size_t>(entry.getOffset()), plain)) {
        seen = seen_unbuilt(plain);
        return true;
      }
      Read r = read_clean(og, entry.getOffset());
      if (r.kind != Read::Kind::NotRead) {
        seen.value = std::move(r.value);
        return true;
      }
    }
    if (entry.getType() == 2 && load_member(og, entry, seen, plain)) return true;
    // Set before the call, so that walk() compares the tables even if the reader throws halfway.
    asked_ = true;
    QPDFObjectHandle h = q_.getObjectByObjGen(og);
    seen.value = h;
    // A null from the reader is ambiguous; only the bytes below can tell a written null from a
    // failed read.
    if (h.isInitialized() && !h.isNull()) return true;
    if (entry.getType() == 1) return written_null_at(bytes_, og, entry.getOffset());
    if (entry.getType() == 2) return written_null_in_stream(q_, og, entry.getObjStreamNumber());
  } catch (const std::exception&) {
  }
  // An exception on the way also ends here, so one broken object marks its entry as not loaded and
  // the walk goes on.
  return false;
}

QPDFObjectHandle ObjectReader::value(QPDFObjGen og) {
  if (from_bytes_) {
    if (const QPDFXRefEntry* entry = find_entry(table_, og); entry != nullptr && entry->getType() == 1) {
      Read r = read_clean(og, entry->getOffset());
      const qpdf_offset_t end = input_->tell();
      // Counts from the entry's offset to where reading stopped, refused reads included: offset
      // 1000 and a stop at 1240 add 240. For a stream, the data skipped over is part of that
      // distance.
      if (end > entry->getOffset()) parsed_ += static_cast<std::size_t>(end - entry->getOffset());
      // A stream dictionary falls through to the reader just as a refused read does.
      if (r.kind == Read::Kind::Value) return r.value;
    } else if (entry != nullptr && entry->getType() == 2) {
      // The reader would build every member of the stream to give this one.
      if (auto member = read_member(og, *entry)) return *member;
    }
  }
  const std::size_t warnings = q_.numWarnings();
  asked_ = true;
  QPDFObjectHandle h = q_.getObjectByObjGen(og);
  // A warning may mean the reader rebuilt its cross-reference data: the offsets known here may then be stale.
  if (q_.numWarnings() != warnings) from_bytes_ = false;
  return h;
}

bool ObjectReader::same_table(const Entries& snapshot) const {
  const std::map<QPDFObjGen, QPDFXRefEntry> now = q_.getXRefTable();
  // The sizes must agree first, since std::equal takes no end for the snapshot and would run past
  // a shorter one.
  if (now.size() != snapshot.size()) return false;
  return std::equal(now.begin(), now.end(), snapshot.begin(), [](const auto& a, const auto& b) {
    const QPDFXRefEntry& x = a.second;
    const QPDFXRefEntry& y = b.second;
    // The type is compared before the fields, because each QPDFXRefEntry getter is valid for its
    // own entry type only.
    if (a.first != b.first || x.getType() != y.getType()) return false;
    if (x.getType() == 1) return x.getOffset() == y.getOffset();
    if (x.getType() == 2) return x.getObjStreamNumber() == y.getObjStreamNumber() && x.getObjStreamIndex() == y.getObjStreamIndex();
    return true;
  });
}

std::optional<std::pair<std::string_view, std::size_t>> ObjectReader::member_text(QPDFObjGen og,
                                                                                 const QPDFXRefEntry& entry) {
  // The reader files every member under generation 0 and finds it by its number in the stream's list: a number
  // listed twice is left to it.
  if (!from_bytes_ || og.getGen() != 0) return std::nullopt;
  // The view returned below points into this cache slot, so it must be used before another
  // members() call can refill the slot.
  const Members* m = members(entry.getObjStreamNumber());
  if (m == nullptr) return std::nullopt;
  const int at = entry.getObjStreamIndex();
  if (at < 0 || static_cast<std::size_t>(at) >= m->index.size()) return std::nullopt;
  const auto [number, offset] = m->index[static_cast<std::size_t>(at)];
  // The entry's index must lead to the object's own number. If the entry for object 12 says index
  // 3 and the fourth pair names 15, the reader decides.
  if (static_cast<int>(number) != og.getObj() || std::binary_search(m->repeated.begin(), m->repeated.end(), number)) {
    return std::nullopt;
  }
  return std::pair<std::string_view, std::size_t>(m->data, offset);
}

bool ObjectReader::load_member(QPDFObjGen og, const QPDFXRefEntry& entry, ObjectSeen& seen, PlainObject& plain) {
  const auto member = member_text(og, entry);
  // On failure `seen` is left untouched, and load() goes on to the reader.
  if (!member || !pdf_plain_member(member->first, member->second, plain)) return false;
  seen = seen_unbuilt(plain);
  return true;
}

const ObjectReader::Members* ObjectReader::members(int number) {
  for (const Members& m : members_) {
    // Failures are remembered too: an unreadable stream gives nullptr at once while it holds its
    // slot, without a new decoding attempt.
    if (m.number == number) return m.readable ? &m : nullptr;
  }
  // Slots are reused in turn: with four of them, the fifth stream overwrites the first, whichever
  // was used last.
  Members& m = members_[next_members_++ % members_.size()];
  m = Members{};
  m.number = number;
  // The stream must itself be an object at a file offset with generation 0; the table gives that
  // offset.
  const QPDFXRefEntry* entry = find_entry(table_, QPDFObjGen(number, 0));
  if (entry == nullptr || entry->getType() != 1 || entry->getOffset() <= 0) return nullptr;
  try {
    const PlainValue stream = pdf_plain_object_value(bytes_, QPDFObjGen(number, 0), static_cast<std::size_t>(entry->getOffset()));
    if (!stream.isStream()) return nullptr;
    const PlainValue dict = stream.getDict();
    const auto n = dict.getKey("/N").integer();
    const auto first = dict.getKey("/First").integer();
    if (dict.getKey("/Type").name() != "/ObjStm" || !n || !first || *n < 0 || *first < 0) return nullptr;
    if (dict.hasKey("/DecodeParms")) return nullptr;
    // Decoded bytes in all at most a few times the file: a stream of a hostile file is the reader's to read.
    const std::size_t budget = 64 * 1024 * 1024 + 4 * bytes_.size();
    // The budget is 64 MiB plus four times the file, so 104 MiB for a 10 MiB file. decoded_ never
    // goes down when a slot is reused, so decoding the same stream again counts again. This test
    // also keeps the subtraction below from wrapping.
    if (decoded_ >= budget) return nullptr;
    const PlainValue filter = dict.getKey("/Filter");
    if (filter.name() == "/FlateDecode") {
      auto data = inflate_limited(stream.raw_stream_bytes(), budget - decoded_);
      if (!data) return nullptr;
      m.data = std::move(*data);
    } else if (!dict.hasKey("/Filter")) {
      m.data = std::string(stream.raw_stream_bytes());
    } else {
      return nullptr;
    }
    // Counted before the index is read, so a stream with a bad index still uses up budget.
    decoded_ += m.data.size();
    auto index = read_object_stream_index(m.data, static_cast<std::size_t>(*n), static_cast<std::size_t>(*first));
    if (!index) return nullptr;
    m.index = std::move(*index);
    std::vector<std::uint32_t> numbers;
    numbers.reserve(m.index.size());
    for (const auto& [num, offset] : m.index) numbers.push_back(num);
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      // Sorting puts equal numbers side by side, and the test on back() keeps each once: 5, 7, 7,
      // 7, 9 gives just 7. The result is sorted, as the binary search in member_text() needs.
      if (numbers[i] == numbers[i - 1] && (m.repeated.empty() || m.repeated.back() != numbers[i])) m.repeated.push_back(numbers[i]);
    }
    // Set last, so every early return or exception above leaves the slot marked unreadable.
    m.readable = true;
    return &m;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Parses one member in place; an empty result sends value() to the reader.
std::optional<QPDFObjectHandle> ObjectReader::read_member(QPDFObjGen og, const QPDFXRefEntry& entry) {
  const auto member = member_text(og, entry);
  if (!member) return std::nullopt;
  const std::size_t warnings = q_.numWarnings();
  try {
    Buffer data(reinterpret_cast<unsigned char*>(const_cast<char*>(member->first.data())), member->first.size());
    auto input = std::make_shared<BufferInputSource>("member", &data, false);
    input->seek(static_cast<qpdf_offset_t>(member->second), SEEK_SET);
    bool empty = false;
    QPDFObjectHandle value = QPDFObjectHandle::parse(input, "member", tokenizer_, empty, nullptr, &q_);
    const qpdf_offset_t end = input->tell();
    // Added before the checks below, so a parse whose result is dropped still counts towards the
    // caller's budget.
    if (end > static_cast<qpdf_offset_t>(member->second)) parsed_ += static_cast<std::size_t>(end) - member->second;
    // An object stream cannot hold a stream, so such a value is refused along with empty ones and
    // those that raised a warning.
    if (empty || q_.numWarnings() != warnings || value.isStream()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace dravik_qes_core::pdf
