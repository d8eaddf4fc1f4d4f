#include "desktop/page/asset_resolver.h"

#include "desktop/app/built_in_config.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, 'p');

// A small page: an entry document, a script, a stylesheet, a logo, a sub-folder page, a file
// with an extension no table knows, and an entry whose stored bytes are not brotli.
class AssetResolverTest : public ::testing::Test {
 protected:
  AssetResolverTest() {
    add("/assets/app.js", "console.log('app');");
    add("/assets/app.css", "body{}");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<!doctype html><title>entry</title>");
    add("/marrowquill-logo.png", kPng);
    add("/notes.xyz", "plain notes");
    corrupt_ = {0x1b, 0x7f, 0xff, 0x00, 0x42};
    std::sort(entries_.begin(), entries_.end(),
              [](const CompressedAsset& a, const CompressedAsset& b) { return a.path < b.path; });
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), std::string_view("/broken.js"),
                                     [](std::string_view p, const CompressedAsset& e) { return p < e.path; }),
                    CompressedAsset{"/broken.js", corrupt_});
  }

  void add(std::string path, std::string_view content) {
    paths_.push_back(std::make_unique<std::string>(std::move(path)));
    blobs_.push_back(brotli(content));
    entries_.push_back({*paths_.back(), blobs_.back()});
  }

  AssetResponse get(std::string_view url) const {
    AssetSet set(entries_);
    AssetResolver resolver(set, app_origin());
    return resolver.resolve(url);
  }

  std::vector<std::unique_ptr<std::string>> paths_;
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::vector<std::uint8_t> corrupt_;
  std::vector<CompressedAsset> entries_;
};

TEST_F(AssetResolverTest, EachAddressServesItsAsset) {
  const std::string entry = "<!doctype html><title>entry</title>";
  struct Case {
    const char* url;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"marrowquill://localhost/", entry.c_str(), "text/html"},
      {"marrowquill://localhost", entry.c_str(), "text/html"},
      {"", entry.c_str(), "text/html"},
      {"marrowquill://localhost/index.html", entry.c_str(), "text/html"},
      {"marrowquill://localhost/index.html/", entry.c_str(), "text/html"},
      {"marrowquill://localhost/assets/app.js?q=1#f", "console.log('app');", "text/javascript"},
      {"marrowquill://localhost/assets/app.js#f?q", "console.log('app');", "text/javascript"},
      {"marrowquill://localhost/assets%2Fapp.css", "body{}", "text/css"},
      {"marrowquill://localhost/docs", "<p>docs</p>", "text/html"},
      {"marrowquill://localhost/index", entry.c_str(), "text/html"},
      {"marrowquill://localhost/settings/storage", entry.c_str(), "text/html"},
      {"marrowquill://localhost/missing.css", entry.c_str(), "text/html"},
      {"marrowquill://localhost/notes.xyz", "plain notes", "text/html"},
      {"https://elsewhere.example/assets/app.js", entry.c_str(), "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse response = get(c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, c.type);
    using Header = std::pair<std::string, std::string>;
    EXPECT_EQ(response.headers, (std::vector<Header>{{"Access-Control-Allow-Origin", "marrowquill://localhost"},
                                                     {"Content-Security-Policy", std::string(kPageContentPolicy)}}));
  }
}

TEST_F(AssetResolverTest, EveryAnswerCarriesAStrictContentPolicy) {
  for (const char* url : {"marrowquill://localhost/", "marrowquill://localhost/broken.js"}) {
    SCOPED_TRACE(url);
    const AssetResponse response = get(url);
    const auto policy = std::ranges::find(response.headers, std::string("Content-Security-Policy"),
                                          &std::pair<std::string, std::string>::first);
    ASSERT_NE(policy, response.headers.end());
    // Each directive on its own: no eval or outside script, no frames, plugins or base address.
    for (const char* directive :
         {"default-src 'self'", "script-src 'self';", "img-src 'self' data:;", "frame-src 'none'", "object-src 'none'",
          "base-uri 'none'", "connect-src 'self' https://pellumbra.dev "}) {
      EXPECT_NE(policy->second.find(directive), std::string::npos) << directive;
    }
    for (const char* loosening : {"unsafe-eval", "script-src 'self' 'unsafe-inline'", "*;", " http:"}) {
      EXPECT_EQ(policy->second.find(loosening), std::string::npos) << loosening;
    }
  }
}

TEST_F(AssetResolverTest, TheLogoIsAnImageWithItsExactLength) {
  const AssetResponse response = get("marrowquill://localhost/marrowquill-logo.png");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "image/png");
  EXPECT_EQ(response.body.size(), kPng.size());
  EXPECT_EQ(response.body, kPng);
}

TEST_F(AssetResolverTest, ACorruptEntryIsAServerErrorInPlainText) {
  const AssetResponse response = get("marrowquill://localhost/broken.js");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_FALSE(response.body.empty());
}

TEST_F(AssetResolverTest, WithoutAnEntryDocumentEveryMissIsAServerError) {
  std::vector<CompressedAsset> without;
  for (const auto& entry : entries_) {
    if (entry.path != "/index.html") without.push_back(entry);
  }
  AssetSet set(without);
  AssetResolver resolver(set, app_origin());
  EXPECT_EQ(resolver.resolve("marrowquill://localhost/nothing").status, 500);
  EXPECT_EQ(resolver.resolve("marrowquill://localhost/assets/app.js").status, 200);
}

TEST(ContentTypeTest, ContentSignaturesWinOverTheName) {
  EXPECT_EQ(asset_content_type("/image.js", kPng), "image/png");
  EXPECT_EQ(asset_content_type("/a.gif", "GIF89a...."), "image/gif");
  EXPECT_EQ(asset_content_type("/font.bin", "wOF2rest"), "font/woff2");
  EXPECT_EQ(asset_content_type("/data.JSON", "{}"), "application/json");
  EXPECT_EQ(asset_content_type("/noextension", "text"), "text/html");
}

TEST(BrotliDecodeTest, RefusesCutAndOversizedStreams) {
  const std::string text(10000, 'a');
  auto whole = brotli(text);
  EXPECT_EQ(brotli_decode(whole).value(), text);
  auto cut = whole;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(brotli_decode(cut).has_value());
  EXPECT_FALSE(brotli_decode(whole, 100).has_value());
  auto trailing = whole;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing).has_value());
}

// The scripts a script names: "./X.js" (a static or dynamic import beside it) and
// "assets/X.js" (the list a dynamic import fetches ahead), as paths of the asset set.
std::vector<std::string> scripts_named_in(std::string_view body) {
  std::vector<std::string> named;
  const auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
  };
  for (std::size_t end = body.find(".js\""); end != std::string_view::npos; end = body.find(".js\"", end + 1)) {
    std::size_t begin = end;
    while (begin > 0 && is_name_char(body[begin - 1])) --begin;
    const std::string_view name = body.substr(begin, end + 3 - begin);
    if (name.size() <= 3 || name.starts_with('.')) continue;
    const std::string_view before = body.substr(0, begin);
    if (before.ends_with("\"./") || before.ends_with("\"assets/") || before.ends_with("\"/assets/")) {
      named.push_back("/assets/" + std::string(name));
    }
  }
  return named;
}

// The page built into this program: the entry document, its main script and stylesheet, the
// scripts loaded later (the views' chunks, the event module) and the logo. Every entry
// decodes; every script that a script or the entry document names is in the set and served
// as a script (a missing one would be answered with the entry document, which the page's
// content policy refuses to run); and every script of the set is named by one of them.
// Names and sizes change with every page build.
TEST(EmbeddedPageTest, TheBuiltPageIsCompleteAndConsistent) {
  const AssetSet& assets = embedded_assets();
  AssetResolver resolver(assets, app_origin());
  std::set<std::string> scripts;
  std::vector<std::string> styles;
  for (const auto& entry : assets.entries()) {
    SCOPED_TRACE(std::string(entry.path));
    EXPECT_TRUE(entry.path.starts_with("/"));
    EXPECT_TRUE(brotli_decode(entry.compressed).has_value());
    const std::string path(entry.path);
    if (std::regex_match(path, std::regex("/assets/[A-Za-z0-9_.-]+\\.js"))) scripts.insert(path);
    if (std::regex_match(path, std::regex("/assets/index-[A-Za-z0-9_-]+\\.css"))) styles.push_back(path);
  }
  ASSERT_EQ(styles.size(), 1u);

  const AssetResponse entry = resolver.resolve("marrowquill://localhost/index.html");
  ASSERT_EQ(entry.status, 200);
  EXPECT_NE(entry.body.find("<title>Marrowquill</title>"), std::string::npos);
  EXPECT_NE(entry.body.find("id=\"root\""), std::string::npos);
  EXPECT_NE(entry.body.find("href=\"" + styles[0] + "\""), std::string::npos);
  std::smatch main_script;
  ASSERT_TRUE(std::regex_search(entry.body, main_script, std::regex("<script type=\"module\"[^>]* src=\"([^\"]+)\"")));
  EXPECT_TRUE(scripts.contains(main_script[1].str()));
  EXPECT_EQ(resolver.resolve("marrowquill://localhost" + styles[0]).content_type, "text/css");

  std::set<std::string> named{main_script[1].str()};
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    const AssetResponse answer = resolver.resolve("marrowquill://localhost" + script);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/javascript");
    for (auto& other : scripts_named_in(answer.body)) {
      EXPECT_TRUE(scripts.contains(other)) << other << " is named but not in the page";
      named.insert(std::move(other));
    }
  }
  EXPECT_EQ(named, scripts) << "every script is the main one or named by another";
  EXPECT_GT(scripts.size(), 2u) << "the views come in chunks of their own";
  EXPECT_TRUE(std::ranges::any_of(scripts, [](const std::string& path) { return path.starts_with("/assets/event-"); }))
      << "the event module is a chunk of its own";

  const AssetResponse logo = resolver.resolve("marrowquill://localhost/marrowquill-logo.png");
  EXPECT_EQ(logo.content_type, "image/png");
  const auto icon = embedded_logo_png();
  EXPECT_EQ(logo.body, std::string(reinterpret_cast<const char*>(icon.data()), icon.size()))
      << "the window icon is the same image as the page's logo";
}

}  // namespace
}  // namespace mq::desktop
