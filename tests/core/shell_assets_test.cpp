// Serving the embedded user interface: lookup, decompression, content types, unknown paths, and
// the table the build compiled into the program.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shell/assets.h"

namespace vantri::shell {
namespace {

// Builds a small asset table in memory and checks what serve_asset and the type functions answer
// for it. Texts are compressed with Brotli, stored beside their uncompressed length, and must come
// back byte for byte; one entry holds damaged data to reach the failure path. In this helper
// `size` goes in as the buffer's capacity and comes out as the real length, so the resize must
// follow the call.
std::vector<unsigned char> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Members are initialised in declaration order, so the texts must stand before their packed forms,
// and those before the table.
class ShellAssets : public ::testing::Test {
 protected:
  const std::string html = "<!doctype html><title>Vantri Downloader</title><div id=\"root\">";
  // 20,015 bytes that pack into very few, so stored and served lengths differ widely.
  const std::string js = std::string(20000, 'x') + "console.log(1);";
  const std::vector<unsigned char> html_packed = brotli(html);
  const std::vector<unsigned char> js_packed = brotli(js);
  const std::vector<unsigned char> broken = {1, 2, 3, 4, 5};
  const EmbeddedAsset table[3] = {
      {"/index.html", html_packed, html.size()},
      {"/assets/app.js", js_packed, js.size()},
      {"/assets/broken.css", broken, 100},
  };
};

TEST_F(ShellAssets, ServesDecompressedFilesWithTheirTypes) {
  auto page = serve_asset(table, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, html);
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");

  auto script = serve_asset(table, "/assets/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, js);
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
}

TEST_F(ShellAssets, AnswersNotFoundForEveryOtherPath) {
  // Lookup takes the exact stored path: no default page for "/", no case folding, no resolving of
  // "..", no cutting off of a query string.
  for (const char* path : {"/", "", "/index.htm", "/INDEX.HTML", "index.html", "/assets/",
                           "/../index.html", "/assets/app.js/", "/assets/app.js?x"}) {
    auto r = serve_asset(table, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8") << path;
  }
}

TEST_F(ShellAssets, ACorruptStoredFileIsAServerErrorNotGarbage) {
  auto r = serve_asset(table, "/assets/broken.css");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("/assets/broken.css"), std::string::npos);
}

TEST(ShellAssetTypes, FollowTheExtension) {
  EXPECT_EQ(content_type_for("/a/b.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.svg"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.png"), "image/png");
  EXPECT_EQ(content_type_for("/x.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/x"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/.js"), "text/javascript; charset=utf-8");
  // Only the text after the last dot counts: "bak" is unknown, so the generic binary type results
  // despite the earlier ".html".
  EXPECT_EQ(mime_type_for("/x.html.bak"), "application/octet-stream");
}

}  // namespace
}  // namespace vantri::shell
