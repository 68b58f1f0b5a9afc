/*
 * Builds the single AppContext the program starts from and holds the helpers it needs.
 * build_app_context fills the fixed fields, parses version_text with parse_version, and picks the
 * start page: either the embedded index page or a development server address checked by
 * parse_dev_server_url. It then adds the icon drawn by default_icon_rgba and the embedded assets.
 * The window later calls allows_navigation and permits on the finished context.
 */
#include "app/context.h"

#include "core/errors.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace quorvane::app {
namespace {

// A component is accepted only if it is non-empty, has no leading zero, fits in 64 bits and is
// digits to its end. So "0" passes, but "07" fails, and "3.4" fails because from_chars stops at
// the dot. The message always quotes the whole version, not the part.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const bool leading_zero = part.size() > 1 && part.front() == '0';
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || leading_zero || error != std::errc() || end != part.data() + part.size()) {
    return std::unexpected("invalid version \"" + std::string(whole) + "\"");
  }
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected("invalid version \"" + std::string(text) + "\"");
  const auto major = TRY(parse_number(text.substr(0, first), text));
  const auto minor = TRY(parse_number(text.substr(first + 1, second - first - 1), text));
  const auto patch = TRY(parse_number(text.substr(second + 1), text));
  return SemanticVersion{major, minor, patch};
}

std::expected<std::string, std::string> parse_dev_server_url(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid development server address \"" + std::string(text) + "\""); };
  constexpr std::string_view kScheme = "http://";
  if (!text.starts_with(kScheme)) return invalid();
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return invalid();
  std::string_view port_text = authority.substr(colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    return invalid();
  }
  std::string url(kScheme);
  url += authority;
  url += slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  return url;
}

bool AppContext::allows_navigation(std::string_view uri) const {
  return std::ranges::any_of(allowed_prefixes, [&](const std::string& prefix) { return uri.starts_with(prefix); });
}

// An exact, case-sensitive match; with the built context only "dialog_open" and "dialog_save"
// pass.
bool AppContext::permits(std::string_view command) const {
  return std::ranges::find(permissions, command) != permissions.end();
}

// Pixels are row-major with four bytes each and start zeroed, so everything outside the tile stays
// fully transparent. At size 32 the radius is 5, the page spans x 8..23 and y 5..25, and the bar
// spans x 10..21 and y 14..17.
std::vector<std::uint8_t> default_icon_rgba(int size) {
  // A dark rounded tile holding a white page with a black bar across it.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  const int radius = size / 6;
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // dx and dy measure how far the pixel lies past the square [radius, size-1-radius], so only
      // corners are cut, to quarter circles. At size 32, pixel (0,0) gives 25+25 > 25 and stays
      // clear, while (2,2) gives 9+9 and is drawn.
      const int dx = std::max({radius - x, x - (size - 1 - radius), 0});
      const int dy = std::max({radius - y, y - (size - 1 - radius), 0});
      if (dx * dx + dy * dy > radius * radius) continue;
      put(x, y, 0x23, 0x3a, 0x5e);
      const bool page = x >= size * 1 / 4 && x < size * 3 / 4 && y >= size / 6 && y < size * 5 / 6;
      if (!page) continue;
      const bool bar = y >= size * 7 / 16 && y < size * 9 / 16 && x >= size * 5 / 16 && x < size * 11 / 16;
      if (bar) {
        put(x, y, 0, 0, 0);
      } else {
        put(x, y, 0xf4, 0xf4, 0xf0);
      }
    }
  }
  return pixels;
}

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets,
                                                         std::optional<std::string_view> dev_server_url) {
  // Filled field by field: from one aggregate initializer GCC 12 at -O3
  // wrongly warns that the window title may be destroyed before it is made.
  AppContext context;
  context.product_name = "Quorvane";
  context.package_name = "quorvane";
  context.identifier = "org.quorvane.app";
  context.description = "Removes sensitive information from PDF documents on this machine and proves it did";
  context.version_text = "0.1.6";
  context.window = {.label = "main",
                    .title = "Quorvane (development)",
                    .width = 1100,
                    .height = 900,
                    .min_width = 720,
                    .min_height = 480};
  context.content_security_policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
      "connect-src 'self'";
  context.permissions = {"dialog_open", "dialog_save"};
  context.icon_size = 32;
  auto version = TRY(parse_version(context.version_text));
  context.version = version;
  // The app root is always the first prefix. A development server adds its own address as a second
  // prefix and also becomes the start page.
  const std::string app_root = std::string(kAppOrigin) + "/";
  context.allowed_prefixes.push_back(app_root);
  if (dev_server_url) {
    auto url = TRY(parse_dev_server_url(*dev_server_url));
    context.start_url = url;
    context.allowed_prefixes.push_back(url);
  } else {
    context.start_url = app_root + "index.html";
  }
  // icon_rgba holds icon_size*icon_size*4 bytes, which is 4096 at 32; the window reads it with
  // this layout.
  context.icon_rgba = default_icon_rgba(context.icon_size);
  context.assets = EmbeddedAssets(assets);
  return context;
}

}  // namespace quorvane::app
