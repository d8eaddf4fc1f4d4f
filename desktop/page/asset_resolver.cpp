/*
 * Turns a request address into an answer built from the page's compressed files. The address is
 * cut down to a decoded key, the key is tried under several names, and the file found is
 * decompressed before its type is chosen, because the type depends on the decoded bytes first and
 * the name second. A missing entry document or a failed decode becomes a plain-text 500 answer.
 * Resolving changes no member, so calls share only the asset set and the origin.
 */
#include "desktop/page/asset_resolver.h"

#include "core/logging/logger.h"
#include "core/util/ascii.h"
#include "core/util/unicode.h"

#include <array>

namespace mq::desktop {
namespace {

struct Signature {
  // A prefix holding zero bytes needs an explicit length, as the icon entry gives. A plain literal
  // would end at its first zero, leaving an empty prefix that matches all content.
  std::string_view prefix;
  // Where the prefix must stand: "WEBP" comes after 8 other bytes, so content shorter than 12
  // bytes cannot match it.
  std::size_t offset;
  std::string_view type;
};

// Content beats the name: a PNG stored under any name is still served as an image.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n", 0, "image/png"},
    Signature{"\xFF\xD8\xFF", 0, "image/jpeg"},
    Signature{"GIF87a", 0, "image/gif"},
    Signature{"GIF89a", 0, "image/gif"},
    Signature{"WEBP", 8, "image/webp"},
    Signature{"wOF2", 0, "font/woff2"},
    Signature{"wOFF", 0, "font/woff"},
    Signature{std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon"},
};

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

// Suffixes are lower case because the path is lowered before it is compared.
constexpr std::array kExtensions = {
    Extension{".html", "text/html"},      Extension{".htm", "text/html"},        Extension{".js", "text/javascript"},
    Extension{".mjs", "text/javascript"}, Extension{".css", "text/css"},         Extension{".json", "application/json"},
    Extension{".svg", "image/svg+xml"},   Extension{".png", "image/png"},        Extension{".ico", "image/x-icon"},
    Extension{".woff2", "font/woff2"},    Extension{".woff", "font/woff"},       Extension{".wasm", "application/wasm"},
    Extension{".txt", "text/plain"},      Extension{".map", "application/json"},
};

// The digit's value, 0 to 15, or -1 for any other character, which makes the decoder keep the "%"
// as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" with two hexadecimal digits becomes that byte; anything else stays as written.
// The bytes are then read as UTF-8 with invalid sequences replaced.
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied unchanged. "%2F" gives
    // 2 * 16 + 15 = 47, a slash.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the "%". Decoded bytes are not read
        // again, so "%2541" ends as "%41".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return util::lossy_utf8(bytes);
}

// Carries the content policy like a normal answer, but no Access-Control-Allow-Origin header.
AssetResponse server_error(std::string text) {
  AssetResponse response;
  response.status = 500;
  response.content_type = "text/plain";
  response.body = std::move(text);
  response.headers.emplace_back("Content-Security-Policy", kPageContentPolicy);
  return response;
}

}  // namespace

std::string asset_content_type(std::string_view path, std::string_view content) {
  for (const auto& signature : kSignatures) {
    // The size is checked first because substr throws when the offset lies past the end.
    if (content.size() >= signature.offset + signature.prefix.size() &&
        content.substr(signature.offset, signature.prefix.size()) == signature.prefix) {
      return std::string(signature.type);
    }
  }
  std::string lower(path);
  for (char& c : lower) c = util::ascii_lower(c);
  for (const auto& extension : kExtensions) {
    if (lower.ends_with(extension.suffix)) return std::string(extension.type);
  }
  return "text/html";
}

std::string AssetResolver::request_path(std::string_view url) const {
  // Cut before decoding, so an encoded "%3F" stays part of the path instead of starting a query.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  // An address outside the origin leaves the path empty and so resolves to "index.html".
  if (url.starts_with(origin_)) path = url.substr(origin_.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  // Keys are kept without the leading slash; lookup puts it back to match the stored paths.
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

const CompressedAsset* AssetResolver::lookup(const std::string& path) const {
  return assets_.find("/" + path);
}

AssetResponse AssetResolver::resolve(std::string_view url) const {
  const std::string path = request_path(url);
  const CompressedAsset* asset = lookup(path);
  // For "help" the order is "/help", "/help.html", "/help/index.html", then "/index.html"; the
  // first one stored wins.
  if (asset == nullptr) asset = lookup(path + ".html");
  if (asset == nullptr) asset = lookup(path + "/index.html");
  if (asset == nullptr) {
    logging::logger("marrowquill::assets").debug("Asset `{}` not found; fallback to index.html", path);
    asset = lookup("index.html");
  }
  if (asset == nullptr) return server_error("The entry document index.html is missing from the page assets");

  auto body = brotli_decode(asset->compressed);
  if (!body) return server_error(body.error().message);

  AssetResponse response;
  // The type follows what is served: a missing script answered with the entry document is
  // HTML, not JavaScript.
  response.content_type = asset_content_type(asset->path, *body);
  response.body = std::move(*body);
  response.headers.emplace_back("Access-Control-Allow-Origin", origin_);
  response.headers.emplace_back("Content-Security-Policy", kPageContentPolicy);
  return response;
}

}  // namespace mq::desktop
