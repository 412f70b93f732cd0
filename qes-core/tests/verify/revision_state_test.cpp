// What follows each signature of a PDF: nothing, a covering signature, validation data only, or other changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/pdf_signatures.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using RS = v::RevisionState;

const std::string kCertify =
    " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>]";

std::vector<RS> states_of(const std::string& file) {
  const auto scan = v::pdf_collect_signatures(file);
  EXPECT_EQ(scan.error, v::SignatureScanError::None);
  // The listing without the revisions' comparison names the same signatures in the same order.
  const auto listed = v::pdf_list_signatures(file);
  EXPECT_EQ(listed.error, scan.error);
  EXPECT_EQ(listed.entries.size(), scan.entries.size());
  for (std::size_t i = 0; i < std::min(listed.entries.size(), scan.entries.size()); ++i) {
    EXPECT_TRUE(std::equal(listed.entries[i].byte_range, listed.entries[i].byte_range + 4, scan.entries[i].byte_range));
    EXPECT_EQ(listed.entries[i].is_document_timestamp, scan.entries[i].is_document_timestamp);
  }
  std::vector<RS> out;
  for (const auto& e : scan.entries) out.push_back(e.revision_state);
  return out;
}

TEST(RevisionState, WhatFollowsEachSignature) {
  struct Case {
    const char* what;
    std::function<bool(t::SignedPdf&)> build;
    std::vector<RS> states;
  };
  const auto content = [](t::SignedPdf&) { return std::map<int, std::string>{{4, t::stream_object("", "BT (Degisti) Tj ET")}}; };
  const auto dss = [](t::SignedPdf& p, std::map<int, std::string> more = {}, const std::string& unlisted = "") {
    p.add_dss({t::read_file(p.path("s.der"))}, {t::read_file(p.path("resp.der"))}, std::move(more), unlisted);
  };
  const std::vector<Case> cases = {
      {"nothing appended", [](t::SignedPdf& p) { return p.sign(); }, {RS::AtEnd}},
      {"then a document timestamp", [](t::SignedPdf& p) { return p.sign() && p.sign(true); }, {RS::Covered, RS::AtEnd}},
      {"co-signed after a timestamp",
       [](t::SignedPdf& p) { return p.sign() && p.sign(true) && p.sign(); },
       {RS::Covered, RS::Covered, RS::AtEnd}},
      {"appended bytes",
       [](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.mutable_bytes() += "eklenen baytlar\n";
         return true;
       },
       {RS::Changed}},
      {"a revision of other objects",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.append_revision(content(p));
         return true;
       },
       {RS::Changed}},
      {"a validation-data revision",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         dss(p);
         return true;
       },
       {RS::ValidationData}},
      {"validation data, then a document timestamp",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         dss(p);
         return p.sign(true);
       },
       {RS::Covered, RS::AtEnd}},
      {"the same revision also changing page content",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         dss(p, content(p));
         return true;
       },
       {RS::Changed}},
      {"validation data with an object no cross-reference lists",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         dss(p, {}, "40 0 obj\n<< /Type /Annot /Subtype /FileAttachment >>\nendobj\n");
         return true;
       },
       {RS::Changed}},
      {"validation data followed by bytes after the end marker",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         dss(p);
         p.mutable_bytes() += "1 0 obj << >> endobj\n";
         return true;
       },
       {RS::Changed}},
      {"a store of undecodable items",
       [](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.add_dss({"sertifika degil"}, {"ocsp degil"});
         return true;
       },
       {RS::Changed}},
      {"a document timestamp after a content change",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.append_revision(content(p));
         return p.sign(true);
       },
       {RS::Changed, RS::AtEnd}},
      {"a signature after a certification that allows no change",
       [](t::SignedPdf& p) {
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, kCertify, perms) && p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a signature after a certification that allows form filling",
       [](t::SignedPdf& p) {
         std::string p2 = kCertify;
         p2.replace(p2.find("/P 1"), 4, "/P 2");
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, p2, perms) && p.sign();
       },
       {RS::Covered, RS::AtEnd}},
  };
  for (const Case& c : cases) {
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    ASSERT_TRUE(c.build(pdf)) << c.what;
    EXPECT_EQ(states_of(pdf.bytes()), c.states) << c.what;
  }
}

}  // namespace
