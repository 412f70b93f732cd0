// A signed file that revisions are appended to, read as one contiguous view whatever holds its bytes: a
// string in memory, or a mapped file with the revisions behind it (the file's bytes never copied).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app_dirs/spliced_view.h"

namespace dravik_qes_core::lta {

class GrowingDocument {
 public:
  virtual ~GrowingDocument() = default;
  // The whole file as it stands; a view that an append may move.
  virtual std::string_view bytes() const = 0;
  // Appends `more`; false, with nothing appended, when the holder has no room left.
  virtual bool append(std::string_view more) = 0;
  // Back to the first `size` bytes.
  virtual void cut(std::size_t size) = 0;
};

// The file in a string of its own.
class StringDocument final : public GrowingDocument {
 public:
  explicit StringDocument(std::string text) : text_(std::move(text)) {}
  std::string_view bytes() const override { return text_; }
  bool append(std::string_view more) override {
    text_.append(more);
    return true;
  }
  void cut(std::size_t size) override {
    if (size < text_.size()) text_.resize(size);
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// The file as a spliced view: the mapped source, then what was appended in memory.
class SplicedDocument final : public GrowingDocument {
 public:
  explicit SplicedDocument(app_dirs::SplicedView& view) : view_(view) {}
  std::string_view bytes() const override { return view_.bytes(); }
  bool append(std::string_view more) override { return view_.append(more); }
  void cut(std::size_t size) override { view_.cut(size); }

 private:
  app_dirs::SplicedView& view_;
};

}  // namespace dravik_qes_core::lta
