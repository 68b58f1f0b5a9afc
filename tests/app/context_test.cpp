// The application context: the window, the policy, the permissions, the
// icon, and the values that must parse.
#include "app/context.h"

#include <gtest/gtest.h>

namespace quorvane::app {
namespace {

TEST(AppContext, HoldsTheWindowPolicyAndIcon) {
  auto context = build_app_context({}, std::nullopt);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->product_name, "Quorvane");
  EXPECT_EQ(context->version, (SemanticVersion{0, 1, 6}));
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.title, "Quorvane (development)");
  EXPECT_EQ(context->window.width, 1100);
  EXPECT_EQ(context->window.height, 900);
  EXPECT_EQ(context->window.min_width, 720);
  EXPECT_EQ(context->window.min_height, 480);
  EXPECT_EQ(context->content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self'");
  EXPECT_EQ(context->start_url, "app://localhost/index.html");
  EXPECT_EQ(context->icon_size, 32);
  EXPECT_EQ(context->icon_rgba.size(), 4096u);
  EXPECT_TRUE(context->permits("dialog_open"));
  EXPECT_TRUE(context->permits("dialog_save"));
  EXPECT_FALSE(context->permits("dialog_message"));
  EXPECT_FALSE(context->permits("dialog_confirm"));
}

TEST(AppContext, NavigatesOnlyWithinTheAppOrigin) {
  auto embedded = build_app_context({}, std::nullopt);
  auto dev = build_app_context({}, "http://localhost:5174/");
  ASSERT_TRUE(embedded && dev);
  EXPECT_EQ(dev->start_url, "http://localhost:5174/");
  struct Case {
    const char* uri;
    bool embedded;
    bool dev;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"app://localhost/index.html", true, true},
           {"app://localhost/assets/x.js", true, true},
           {"app://localhost.example/index.html", false, false},
           {"app://other/index.html", false, false},
           {"app:///index.html", false, false},
           {"http://localhost:5174/", false, true},
           {"http://localhost:5174/src/main.tsx", false, true},
           {"http://localhost:51740/", false, false},
           {"https://example.org/", false, false},
           {"file:///etc/passwd", false, false},
           {"about:blank", false, false},
           {"data:text/html,hi", false, false},
       }) {
    EXPECT_EQ(embedded->allows_navigation(c.uri), c.embedded) << c.uri;
    EXPECT_EQ(dev->allows_navigation(c.uri), c.dev) << c.uri;
  }
}

TEST(AppContext, AValueThatDoesNotParseFailsTheBuild) {
  for (const char* bad : {"localhost:5174", "http://localhost/", "http://localhost:0/", "http://localhost:70000/",
                          "http://:5174/", "ftp://localhost:5174/"}) {
    EXPECT_FALSE(build_app_context({}, bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_dev_server_url("http://localhost:5174").value_or(""), "http://localhost:5174/");
}

TEST(SemanticVersion, ParsesThreeDecimalNumbers) {
  EXPECT_EQ(parse_version("0.1.6"), (SemanticVersion{0, 1, 6}));
  EXPECT_EQ(parse_version("10.20.300"), (SemanticVersion{10, 20, 300}));
  for (const char* bad : {"", "0.1", "0.1.6.7", "01.1.6", "0.1.x", "0..6", "0.1.6 ", "-1.0.0"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(DefaultIcon, IsOpaqueInsideAndTransparentInTheRoundedCorners) {
  const std::vector<std::uint8_t> icon = default_icon_rgba(32);
  auto alpha = [&](int x, int y) { return icon[(static_cast<std::size_t>(y) * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(16, 0), 255);
}

}  // namespace
}  // namespace quorvane::app
