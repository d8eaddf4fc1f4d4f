#include "screenshot_sharpness.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace mq::testing {
namespace {

// A step of a quarter of the brightness range: the edges of text reach it, a blur of a few
// pixels spreads them below it.
constexpr int kHardEdgeStep = 64;

struct PixbufRelease {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

}  // namespace

std::optional<double> hard_edge_share(const std::filesystem::path& png) {
  GError* error = nullptr;
  const std::unique_ptr<GdkPixbuf, PixbufRelease> image(gdk_pixbuf_new_from_file(png.c_str(), &error));
  if (error != nullptr) g_error_free(error);
  if (!image || gdk_pixbuf_get_bits_per_sample(image.get()) != 8 || gdk_pixbuf_get_n_channels(image.get()) < 3) {
    return std::nullopt;
  }
  const int width = gdk_pixbuf_get_width(image.get());
  const int height = gdk_pixbuf_get_height(image.get());
  const int stride = gdk_pixbuf_get_rowstride(image.get());
  const int channels = gdk_pixbuf_get_n_channels(image.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
  if (width < 2 || height < 2) return std::nullopt;

  // Brightness by the usual weights of the three channels, in 0..255.
  std::vector<int> luma(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      luma[static_cast<std::size_t>(y) * width + x] = (299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2]) / 1000;
    }
  }
  std::size_t hard = 0;
  std::size_t pairs = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int here = luma[static_cast<std::size_t>(y) * width + x];
      if (x + 1 < width) {
        ++pairs;
        if (std::abs(here - luma[static_cast<std::size_t>(y) * width + x + 1]) >= kHardEdgeStep) ++hard;
      }
      if (y + 1 < height) {
        ++pairs;
        if (std::abs(here - luma[static_cast<std::size_t>(y + 1) * width + x]) >= kHardEdgeStep) ++hard;
      }
    }
  }
  return static_cast<double>(hard) / static_cast<double>(pairs);
}

}  // namespace mq::testing
