#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace mq::desktop::shell {

struct PixbufRelease {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufRelease>;

// The application icon (PNG bytes) decoded into an image, or the decoder's error text. The
// window's icon and the tray's both come from it, each decoding afresh.
[[nodiscard]] std::expected<Pixbuf, std::string> app_icon(std::span<const std::uint8_t> png);

}  // namespace mq::desktop::shell
