// The fixed configuration the window is built from: identity, the one window,
// the content-security policy, the window's permissions, the default icon and
// the embedded interface files. Built once at start-up; never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"

namespace quorvane::app {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers without leading zeros.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The origin the embedded files are served from; the host keeps 'self' a real origin.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct AppContext {
  std::string product_name;
  std::string package_name;
  std::string identifier;
  std::string description;
  std::string version_text;
  SemanticVersion version;
  WindowConfig window;
  std::string content_security_policy;
  // The address the window loads: the embedded index page, or the
  // development server's page.
  std::string start_url;
  // Where the window may navigate: pages under these prefixes only.
  std::vector<std::string> allowed_prefixes;
  // The window-level commands the page may call (the file dialogs).
  std::vector<std::string> permissions;
  int icon_size = 0;
  std::vector<std::uint8_t> icon_rgba;
  EmbeddedAssets assets;

  bool allows_navigation(std::string_view uri) const;
  bool permits(std::string_view command) const;
};

// An "http://localhost:PORT/" style address with a host and a port.
std::expected<std::string, std::string> parse_dev_server_url(std::string_view text);

// `dev_server_url` set: the window loads the interface from that server
// instead of the embedded files. A value that does not parse fails the build.
std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets,
                                                         std::optional<std::string_view> dev_server_url);

// The default window icon: size × size pixels, RGBA, 8 bits per channel.
std::vector<std::uint8_t> default_icon_rgba(int size);

}  // namespace quorvane::app
