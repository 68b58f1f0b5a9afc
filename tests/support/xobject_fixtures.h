// Documents whose text is drawn inside form XObjects (letterheads, stamps,
// repeated headers and footers), assembled object by object.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

// A form XObject, drawn with "/name Do" from a page or from another form.
struct FixtureForm {
  std::string name;
  std::string content;
  std::string matrix = "1 0 0 1 0 0";
};

// A PDF of 612 × 792 pages, page i with content page_contents[i]. Every page
// and every form has Helvetica as /F1 and every form under its name among
// its resources, so any content may draw any form.
std::string make_pdf_with_forms(const std::vector<std::string>& page_contents, const std::vector<FixtureForm>& forms);

// "BT /F1 size Tf x y Td (text) Tj ET" with the text escaped as a PDF string.
std::string text_line(const std::string& text, double x, double y, double size = 12);

}  // namespace quorvane::testing
