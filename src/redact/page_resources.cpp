#include "redact/page_resources.h"

#include "core/errors.h"
#include "pdf_objects/qpdf_io.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>
#include <vector>

namespace quorvane {
namespace {

void count_names(QPDFObjectHandle resources, size_t& names) {
  if (!resources.isDictionary()) return;
  for (const char* kind : {"/Font", "/XObject"}) {
    if (QPDFObjectHandle group = resources.getKey(kind); group.isDictionary()) names += group.getKeys().size();
  }
}

// The fonts and XObjects named by the page's resources and by those of the
// forms it draws, counted once per place that names them: fewer after the
// unused ones went tells that something did.
size_t resource_names(QPDFPageObjectHelper& page) {
  size_t names = 0;
  count_names(page.getAttribute("/Resources", false), names);
  page.forEachFormXObject(true, [&names](QPDFObjectHandle& form, QPDFObjectHandle&, const std::string&) {
    count_names(form.getDict().getKey("/Resources"), names);
  });
  return names;
}

// Whether a node of the page tree above the pages holds resources: the
// push takes them off it, whatever the pages use.
bool resources_inherited(std::vector<QPDFPageObjectHelper>& pages) {
  std::set<QPDFObjGen> seen;
  for (QPDFPageObjectHelper& page : pages) {
    for (QPDFObjectHandle node = page.getObjectHandle().getKey("/Parent");
         node.isDictionary() && node.isIndirect() && seen.insert(node.getObjGen()).second;
         node = node.getKey("/Parent")) {
      if (node.hasKey("/Resources")) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<void, std::string> drop_unused_resources_in_file(const std::filesystem::path& path) {
  try {
    QPDF pdf;
    TRY(parse_pdf_file(pdf, path));
    QPDFPageDocumentHelper document(pdf);
    std::vector<QPDFPageObjectHelper> pages;
    try {
      pages = document.getAllPages();
    } catch (const std::exception&) {
      // A page tree the reader cannot walk: no page is known to draw
      // anything, so nothing is known to be unused.
      return {};
    }
    bool changed = resources_inherited(pages);
    size_t names_before = 0;
    for (QPDFPageObjectHelper& page : pages) {
      names_before += resource_names(page);
      if (page.getObjectHandle().hasKey("/Thumb")) {
        page.getObjectHandle().removeKey("/Thumb");
        changed = true;
      }
    }
    // Resources a page inherits are shared with its siblings, so unused ones
    // can only leave each page's own.
    document.pushInheritedAttributesToPage();
    document.removeUnreferencedResources();
    size_t names_after = 0;
    for (QPDFPageObjectHelper& page : pages) names_after += resource_names(page);
    if (changed || names_after != names_before) TRY(write_pdf_over(pdf, path));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

}  // namespace quorvane
