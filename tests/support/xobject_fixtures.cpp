/*
 * Builds small PDFs object by object, in which every page and every form share one resource
 * dictionary that names Helvetica as /F1 and lists each form XObject. Pages are filled with
 * escaped one-line text operators. Object numbers are fixed by position: the four shared objects
 * come first, then the forms in order, then each page directly followed by its content stream. The
 * references written here rely on the objects being numbered from 1 in list order.
 */
#include "support/xobject_fixtures.h"

#include "support/form_fixtures.h"

#include <cstdio>

namespace quorvane::testing {

std::string make_pdf_with_forms(const std::vector<std::string>& page_contents, const std::vector<FixtureForm>& forms) {
  // 1 catalog, 2 page tree, 3 font, 4 the shared resources, then the forms,
  // then each page followed by its content.
  const int first_form = 5;
  // With two forms, the forms are objects 5 and 6 and the pages start at 7: page 0 is 7 with
  // content 8, and page 1 is 9 with content 10.
  const int first_page = first_form + static_cast<int>(forms.size());
  const auto ref = [](int object) { return std::to_string(object) + " 0 R"; };

  std::string kids;
  // Each page takes two object numbers, so page i is first_page + 2i and its content stream is the
  // next number.
  for (size_t i = 0; i < page_contents.size(); ++i) kids += ref(first_page + 2 * static_cast<int>(i)) + " ";
  // Every form is listed under its own name in the shared resources, which is what lets any page
  // or form draw any form with /name Do.
  std::string xobjects;
  for (size_t i = 0; i < forms.size(); ++i)
    xobjects += "/" + forms[i].name + " " + ref(first_form + static_cast<int>(i)) + " ";

  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_contents.size()) + " >>",
      helvetica_font(),
      "<< /Font << /F1 3 0 R >> /XObject << " + xobjects + ">> >>",
  };
  // Each form points at resources object 4, which lists the forms themselves, so one form can draw
  // another.
  for (const FixtureForm& form : forms) {
    objects.push_back(raw_stream(form.content, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [" +
                                                   form.matrix + "] /Resources 4 0 R"));
  }
  for (size_t i = 0; i < page_contents.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R /Contents " +
                      ref(first_page + 2 * static_cast<int>(i) + 1) + " >>");
    objects.push_back(raw_stream(page_contents[i]));
  }
  return make_raw_pdf(objects);
}

std::string text_line(const std::string& text, double x, double y, double size) {
  std::string escaped;
  for (char c : text) {
    // Only parentheses and backslashes get a backslash, which keeps the string operand balanced
    // whatever bytes the text holds.
    if (c == '(' || c == ')' || c == '\\') escaped += '\\';
    escaped += c;
  }
  char position[96];
  // %g drops trailing zeros; for example, size 12 at (72, 700.5) gives "BT /F1 12 Tf 72 700.5 Td
  // (".
  std::snprintf(position, sizeof position, "BT /F1 %g Tf %g %g Td (", size, x, y);
  return position + escaped + ") Tj ET\n";
}

}  // namespace quorvane::testing
