// Objects read from the bytes at their entries' offsets give what the reader's own load gives, and the scans
// built on that read still find what hides in object streams, in objects nothing names and in later revisions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pades/docmdp.h"
#include "pades/odd_pdf_writers.h"
#include "pdf/content_scan.h"
#include "pdf/loaded_objects.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using dravik_test::build_pdf;
using pades::DocMdpRefusal;
using pdf::ScanVerdict;

// The object numbers are fixed in these texts: a list that uses them must put the page third and,
// with kAnnotPage, the annotation fourth.
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kAnnotPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>";
const char* kSquare = "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>";
const char* kAttachment = "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] >>";

// The length counts the data alone, not the newline before endstream: "MZ" gives /Length 2. Text
// in `extra` goes straight after that number, so it must start with a space.
std::string stream(const std::string& extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

// Objects numbered from 1; those whose numbers are in `packed` go into one uncompressed object stream, the
// others stand alone, and a cross-reference stream lists them all. `again`, when given, is a second member
// listed under the first packed object's number, after the others.
std::string objstm_pdf(const std::vector<std::string>& objects, const std::set<int>& packed,
                       const std::string& again = "") {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const int n = static_cast<int>(objects.size());
  // The two added objects take the next free numbers: with ten objects the object stream is 11,
  // the cross-reference stream 12 and /Size 13.
  const int stm = n + 1;
  const int xref_num = n + 2;
  std::map<int, std::size_t> offsets;
  std::map<int, int> index_in_stream;
  std::string pairs, bodies;
  for (int i = 1; i <= n; ++i) {
    const std::string& body = objects[static_cast<std::size_t>(i - 1)];
    if (packed.contains(i)) {
      // The right side is evaluated before the map gains the new key, so the first packed object
      // gets index 0, the next 1.
      index_in_stream[i] = static_cast<int>(index_in_stream.size());
      // Offsets count from the start of the bodies, which is where /First points, not from the
      // start of the stream.
      pairs += std::to_string(i) + " " + std::to_string(bodies.size()) + " ";
      bodies += body + "\n";
    } else {
      offsets[i] = out.size();
      out += std::to_string(i) + " 0 obj\n" + body + "\nendobj\n";
    }
  }
  // The repeated number gets no new entry in index_in_stream, so its cross-reference row keeps the
  // first index. With {3, 4, 6, 8, 10} packed, number 3 is listed at index 0 and again at index 5,
  // and its row says 0.
  if (!again.empty() && !packed.empty()) {
    pairs += std::to_string(*packed.begin()) + " " + std::to_string(bodies.size()) + " ";
    bodies += again + "\n";
  }
  // The same condition as above, so that /N counts the second member exactly when it was written.
  const std::size_t members = index_in_stream.size() + (again.empty() || packed.empty() ? 0 : 1);
  offsets[stm] = out.size();
  // The pairs come first in the stream, so their size is /First, and pairs and bodies together
  // make /Length.
  out += std::to_string(stm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(members) + " /First " +
         std::to_string(pairs.size()) + " /Length " + std::to_string(pairs.size() + bodies.size()) + " >>\nstream\n" +
         pairs + bodies + "\nendstream\nendobj\n";
  const std::size_t xref_at = out.size();
  // The cross-reference stream has a row for itself too, so its offset must be known before the
  // rows are built.
  offsets[xref_num] = xref_at;
  std::string rows = pades_test::xref_row(0, 0, 65535);
  for (int i = 1; i <= xref_num; ++i) {
    // A packed object's row is type 2 and holds the number of its object stream and its index
    // there; the others are type 1 with a file offset and generation 0. Rows run from 0 to
    // xref_num without a gap, as /Size promises, and their fields must fit the widths in /W.
    rows += index_in_stream.contains(i) ? pades_test::xref_row(2, static_cast<std::uint32_t>(stm), index_in_stream[i])
                                        : pades_test::xref_row(1, static_cast<std::uint32_t>(offsets[i]), 0);
  }
  out += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref_num + 1) +
         " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

// An incremental update of a classic-table file: `objects` (number, body) written again after it.
std::string with_revision(const std::string& base, const std::map<int, std::string>& objects, int size) {
  const std::size_t sx = base.rfind("startxref\n");
  // "startxref\n" is ten characters long, so the number starts at sx + 10 and runs to the next
  // newline.
  const std::string prev = base.substr(sx + 10, base.find('\n', sx + 10) - sx - 10);
  std::string out = base;
  std::map<int, std::size_t> at;
  for (const auto& [num, body] : objects) {
    at[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n";
  // Every rewritten object gets a table section of its own, such as "4 1" and one row, so the
  // numbers need not follow one another.
  for (const auto& [num, offset] : at) {
    char row[32];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
    out += std::to_string(num) + " 1\n" + row;
  }
  // /Prev leads to the older table, where the objects not written again are still found.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Every object's offset off by four while the table itself is where startxref says: the reader finds the
// damage only when it reads an object, and rebuilds its table then.
std::string shifted_offsets(const std::vector<std::string>& objects) {
  std::vector<std::string> padded = objects;
  // The padding object comes last, so the four bytes later taken out of it lie behind the other
  // objects but before the table.
  padded.push_back("<< /Pad (wxyz) >>");
  std::string pdf = build_pdf(padded);
  // Taking out "wxyz" and putting in the four bytes "%ab\n" cancel out for whatever follows the
  // padding, so startxref still hits the table. The objects start before the cut and therefore sit
  // four bytes later than their entries say.
  pdf.erase(pdf.find("(wxyz)") + 1, 4);
  pdf.insert(pdf.find('\n') + 1, "%ab\n");
  return pdf;
}

// The object itself is written out, while references inside it stay references. For a stream the
// dictionary is compared and the data is not.
std::string text_of(QPDFObjectHandle h) {
  return h.isStream() ? "stream " + h.getDict().unparseResolved() : h.unparseResolved();
}

// The references anywhere in a value (a stream's in its dictionary), not followed.
void refs_in(QPDFObjectHandle h, std::set<QPDFObjGen>& out, bool top = true) {
  // The starting value is usually indirect itself, and its own number is not a reference it holds;
  // `top` lets it through. Stopping at deeper ones also keeps loops, such as a page and its
  // /Parent, from running forever.
  if (h.isIndirect() && !top) {
    out.insert(h.getObjGen());
    return;
  }
  if (h.isArray()) {
    for (auto& e : h.getArrayAsVector()) refs_in(e, out, false);
  } else if (h.isDictionary() || h.isStream()) {
    for (auto& [k, v] : (h.isStream() ? h.getDict() : h).getDictAsMap()) refs_in(v, out, false);
  }
}

// What is compared for one object. The default equality lets two whole maps be checked in one
// step.
struct Seen {
  std::string text;
  std::set<QPDFObjGen> refs;
  bool operator==(const Seen&) const = default;
};

// The reader's own view: every entry loaded through it, one object after another.
std::map<QPDFObjGen, Seen> reader_view(const std::string& pdf) {
  QPDF q;
  // Some documents are damaged on purpose, and their warnings would only fill the test output.
  q.setSuppressWarnings(true);
  q.processMemoryFile("view.pdf", pdf.data(), pdf.size());
  std::map<QPDFObjGen, Seen> out;
  // The library hands out the table as a copy, so the loop is not disturbed if loading an object
  // makes the reader rebuild its own.
  for (const auto& [og, entry] : q.getXRefTable()) {
    // Type 0 marks a free entry, which has no object to load.
    if (entry.getType() == 0) continue;
    QPDFObjectHandle h = q.getObjectByObjGen(og);
    // Nulls are left out, so the walk under test must not visit them either.
    if (h.isNull()) continue;
    Seen seen{text_of(h), {}};
    refs_in(h, seen.refs);
    out[og] = std::move(seen);
  }
  return out;
}

struct Doc {
  std::string name;
  std::string pdf;
  bool plain = false;  // some objects are plain enough to be read without being built
};

std::vector<Doc> documents() {
  // Object 7 takes its length from object 8. Object 10 holds "2 9 0 R" in an array, which is the
  // number 2 and then a reference to 9, so a reader that pairs up numbers too early would name the
  // wrong object.
  const std::vector<std::string> plain{"<< /Type /Catalog /Pages 2 0 R /OpenAction 6 0 R >>",
                                       kPages,
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] "
                                       "/Contents 5 0 R >>",
                                       kSquare,
                                       stream("", "BT ET"),
                                       "<< /S /JavaScript /JS 7 0 R >>",
                                       "<< /Length 8 0 R >>\nstream\nx\nendstream",
                                       "1",
                                       stream(" /Type /EmbeddedFile", "ek"),
                                       "[1 (a) << /K [2 9 0 R] >>]"};
  dravik_test::TempDir dir;
  // The length claims 40 bytes where the data has two.
  std::string wrong_length = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kAnnotPage, kSquare,
                                        "<< /Length 40 /Type /EmbeddedFile >>\nstream\nek\nendstream"});
  // Objects 5, 7 and 9 are never packed, because a stream cannot be a member of an object stream.
  // Number 8 is, so the length of stream 7 has to be fetched from inside one. The last three
  // documents leave `plain` false, so no unbuilt object is demanded of them.
  return {
      {"classic table, streams with direct and indirect lengths", build_pdf(plain), true},
      {"uncompressed object stream", objstm_pdf(plain, {3, 4, 6, 8, 10}), true},
      {"qpdf's compressed object streams", pades_test::with_object_streams(dir.path(), build_pdf(plain)), true},
      {"an object stream listing one number twice", objstm_pdf(plain, {3, 4, 6, 8, 10}, kAttachment), true},
      {"a later revision redefines two objects",
       with_revision(build_pdf(plain), {{4, kAttachment}, {10, "[3 (b)]"}}, 11), true},
      {"offsets off by four", shifted_offsets(plain)},
      {"bytes before the header", "%junk\n" + build_pdf(plain)},
      {"stream length past its data", wrong_length},
  };
}

TEST(ObjectReader, ValuesReadFromTheBytesAreTheReadersOwn) {
  for (const Doc& d : documents()) {
    SCOPED_TRACE(d.name);
    const std::map<QPDFObjGen, Seen> expected = reader_view(d.pdf);
    ASSERT_FALSE(expected.empty());
    // A second reader is opened, so nothing loaded for the expected view can help the walk.
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("walk.pdf", d.pdf.data(), d.pdf.size());
    pdf::ObjectReader reader(q, d.pdf);
    std::map<QPDFObjGen, Seen> visited;
    int restarts = 0;
    int unbuilt = 0;
    // The first callback gets each object; the second is told that the walk starts over, as may
    // happen when the table turns out to be wrong.
    const pdf::LoadedObjects loaded = reader.walk(
        [&](QPDFObjGen og, const pdf::ObjectSeen& seen) {
          // Inside the lambda a failed ASSERT leaves this one visit, not the test.
          ASSERT_TRUE(expected.contains(og)) << og.unparse(' ');
          Seen got;
          if (seen.named) {
            // Not built: only what it names is known, which must be all the reader's value names.
            ++unbuilt;
            // The text is copied from the expected side, so for an unbuilt object the comparison
            // below really tests its references alone.
            got.text = expected.at(og).text;
            got.refs.insert(seen.named->begin(), seen.named->end());
          } else {
            QPDFObjectHandle value = seen.value;
            got.text = text_of(value);
            // A stream may be handed over as its dictionary.
            if (!value.isStream() && expected.at(og).text.starts_with("stream ")) got.text = "stream " + got.text;
            refs_in(value, got.refs);
          }
          // A second visit in the same pass makes emplace fail. After a restart the map is empty,
          // so seeing the object again is allowed.
          EXPECT_TRUE(visited.emplace(og, std::move(got)).second) << og.unparse(' ') << " visited twice";
        },
        [&] {
          ++restarts;
          // What was seen before the restart may come from wrong offsets, and it would also look
          // like a double visit.
          visited.clear();
        });
    EXPECT_LE(restarts, 1);
    EXPECT_TRUE(loaded.all);
    // Comparing whole maps catches objects missed by the walk as well as wrong values.
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(loaded.objects.size(), expected.size());
    if (d.plain) {
      // Without this the branch for unbuilt objects might never run and the test would still pass.
      EXPECT_GT(unbuilt, 0);
    }
    // Asked for singly after the walk, objects that were not built must give their full value too.
    for (const auto& [og, seen] : expected) EXPECT_EQ(text_of(reader.value(og)), seen.text) << og.unparse(' ');
  }
}

// Each file is put to two questions, the content scan and the DocMDP reading, and the expected
// answers can differ.
TEST(ObjectReader, ScansFindWhatObjectStreamsRevisionsAndDamageHide) {
  const std::vector<std::string> attachment_on_page{"<< /Type /Catalog /Pages 2 0 R >>", kPages, kAnnotPage,
                                                    kAttachment};
  const std::vector<std::string> square_on_page{"<< /Type /Catalog /Pages 2 0 R >>", kPages, kAnnotPage, kSquare};
  // The chain runs from the catalog to the action in object 5 and from its file specification to
  // the stream in object 6.
  const std::vector<std::string> launch{
      "<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>", kPages, kAnnotPage, kSquare,
      "<< /S /Launch /F << /Type /Filespec /F (a.exe) /EF << /F 6 0 R >> >> >>", stream("", "MZ")};
  // A file specification with an embedded file that nothing names: the attachment test over every object
  // refuses it; the structural scan, which walks what the catalog reaches, does not see it.
  const std::vector<std::string> unnamed_filespec{"<< /Type /Catalog /Pages 2 0 R >>", kPages, kAnnotPage, kSquare,
                                                  "<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>",
                                                  stream("", "ek")};
  // An annotation in plain syntax whose content is reached through its entries: an action, additional
  // actions, associated files or a subtype named through a reference.
  auto annotation = [](const std::string& annot, std::vector<std::string> more) {
    // The annotation is object 4, so the texts in `more` are numbered from 5.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", kPages, kAnnotPage, annot};
    objects.insert(objects.end(), more.begin(), more.end());
    return build_pdf(objects);
  };
  // The numbers 6 and 7 in these two texts hold only when `more` lists the action, the file
  // specification and the stream in that order, as objects 5, 6 and 7.
  const std::string launch_file = "<< /S /Launch /F 6 0 R >>";
  const std::string filespec = "<< /Type /Filespec /F (a.exe) /EF << /F 7 0 R >> >>";
  struct Case {
    std::string name;
    std::string pdf;
    ScanVerdict scan;
    // Empty where no refusal is expected.
    std::optional<DocMdpRefusal> docmdp;
  };
  // The cases come partly in pairs, so that refusing everything cannot pass: a link that launches
  // a file is found while one that goes to a page is clean, and a revision counts in both
  // directions, since the newest object 4 decides. The unnamed file specification is where the two
  // answers part: Clean from the scan, EmbeddedFiles from the other.
  const std::vector<Case> cases = {
      {"link annotation whose action launches an embedded file",
       annotation("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A 5 0 R >>",
                  {launch_file, filespec, stream("", "MZ")}),
       ScanVerdict::Found, DocMdpRefusal::EmbeddedFiles},
      {"widget whose additional action launches an embedded file",
       annotation("<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /AA << /O 5 0 R >> >>",
                  {launch_file, filespec, stream("", "MZ")}),
       ScanVerdict::Found, DocMdpRefusal::EmbeddedFiles},
      {"square annotation with associated files",
       annotation("<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /AF [5 0 R] >>", {"<< /Type /Filespec >>"}),
       ScanVerdict::Found, DocMdpRefusal::EmbeddedFiles},
      {"annotation whose subtype is named through a reference",
       annotation("<< /Type /Annot /Subtype 5 0 R /Rect [0 0 9 9] >>", {"/FileAttachment"}), ScanVerdict::Found,
       DocMdpRefusal::EmbeddedFiles},
      {"link annotation whose action only goes to a page",
       annotation("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D [3 0 R /Fit] >> >>", {}),
       ScanVerdict::Clean, std::nullopt},
      {"attachment annotation packed in an object stream", objstm_pdf(attachment_on_page, {3, 4}), ScanVerdict::Found,
       DocMdpRefusal::EmbeddedFiles},
      {"launch action packed in an object stream", objstm_pdf(launch, {1, 5}), ScanVerdict::Found,
       DocMdpRefusal::EmbeddedFiles},
      {"unnamed file specification packed in an object stream", objstm_pdf(unnamed_filespec, {5}),
       ScanVerdict::Clean, DocMdpRefusal::EmbeddedFiles},
      {"unnamed file specification standing alone", build_pdf(unnamed_filespec), ScanVerdict::Clean,
       DocMdpRefusal::EmbeddedFiles},
      {"a later revision turns the annotation into an attachment",
       with_revision(build_pdf(square_on_page), {{4, kAttachment}}, 5), ScanVerdict::Found,
       DocMdpRefusal::EmbeddedFiles},
      {"a later revision turns the attachment into a square", with_revision(build_pdf(attachment_on_page),
                                                                            {{4, kSquare}}, 5),
       ScanVerdict::Clean, std::nullopt},
      {"attachment annotation in a file whose offsets are off", shifted_offsets(attachment_on_page),
       ScanVerdict::Found, DocMdpRefusal::EmbeddedFiles},
      {"square annotation in a file whose offsets are off", shifted_offsets(square_on_page), ScanVerdict::Clean,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both calls start from the same raw bytes, so neither can lean on what the other has loaded.
    EXPECT_EQ(pdf::pdf_active_content_scan(c.pdf).embedded, c.scan);
    EXPECT_EQ(pades::read_docmdp(c.pdf), c.docmdp);
  }
}

}  // namespace
