// Small documents for the signing tests: objects numbered from 1 in a classic cross-reference table.
#pragma once

#include <string>
#include <vector>

#include "kit/classic_pdf.h"

namespace dravik_zozo_derez::testsupport {

// Objects numbered from 1 in the given order; the trailer names object 1 as the catalog.
inline std::string pdf_of(const std::vector<std::string>& objects) { return dravik_test::classic_pdf(objects); }

// One empty A4 page.
inline std::string pdf_one_page() {
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"});
}

}  // namespace dravik_zozo_derez::testsupport
