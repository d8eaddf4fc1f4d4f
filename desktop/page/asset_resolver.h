#pragma once

#include "desktop/page/asset_set.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::desktop {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The media type of an asset: from a known file signature in its content (PNG, JPEG, GIF,
// WebP, WOFF/WOFF2, ICO), else from the extension of its path; "text/html" when neither tells.
[[nodiscard]] std::string asset_content_type(std::string_view path, std::string_view content);

// The content policy every answer of the application's scheme carries. Scripts come only from
// the page's own files, so a script that got into the page can neither eval nor load code from
// elsewhere; it can send data only to the hosts the page's update check asks (and may be
// redirected among), and no frame, plugin or base address can be added. Styles may be inline:
// the component library writes its styles as style elements at run time.
inline constexpr std::string_view kPageContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self' https://pellumbra.dev https://*.pellumbra.dev https://marrowquill.app "
    "https://*.marrowquill.app https://pellumbra-releases.s3.eu-central-1.amazonaws.com "
    "https://pellumbra-releases.s3.amazonaws.com; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// Answers the requests of the application's own scheme from the embedded page. Any address
// on the origin shows the application: a path that names no file falls back to the entry
// document ("index.html"). Knows nothing of the web view, so it is tested on its own.
class AssetResolver {
 public:
  AssetResolver(const AssetSet& assets, std::string origin) : assets_(assets), origin_(std::move(origin)) {}

  [[nodiscard]] AssetResponse resolve(std::string_view url) const;

  // The key the address resolves to before the fallbacks ("marrowquill://localhost/a/?x" -> "a").
  [[nodiscard]] std::string request_path(std::string_view url) const;

 private:
  [[nodiscard]] const CompressedAsset* lookup(const std::string& path) const;

  const AssetSet& assets_;
  std::string origin_;
};

}  // namespace mq::desktop
