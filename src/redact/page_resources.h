// What the pages of a saved file name besides their content. An edit that
// gives a page a new copy of a picture or a form leaves the original
// wherever another dictionary names it (resources the pages inherit from the
// page tree, or share with a page that draws something else), and a page's
// thumbnail still shows the page as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane {

// In the saved file: every page's thumbnail goes (thumbnails are derived
// from the page; viewers draw their own), the attributes pages inherit are
// set on each page, and every font and XObject that neither the page's
// content nor a form it draws uses leaves its resources, so that a picture
// or form no page draws is no longer written. What a page draws stays as it
// is. The file is rewritten only when something went.
std::expected<void, std::string> drop_unused_resources_in_file(const std::filesystem::path& path);

}  // namespace quorvane
