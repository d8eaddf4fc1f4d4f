/*
 * Feeds the PNG bytes to a GdkPixbuf loader and returns the image with a reference of its own,
 * turning GLib errors into text.
 */
#include "desktop/shell/app_icon.h"

namespace mq::desktop::shell {
namespace {

// Frees the error and sets the caller's pointer to null; the fallback serves when a call failed
// without setting one.
std::string take_error_text(GError*& error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

std::expected<Pixbuf, std::string> app_icon(std::span<const std::uint8_t> png) {
  if (png.empty()) return std::unexpected(std::string("the program holds no icon image"));
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) return std::unexpected(take_error_text(error, "no PNG decoder"));
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != 0;
  // Closed in any case, so the loader is finished with; only the first error is kept.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != 0;
  // The loader still owns this image, so it must be referenced before the loader is released.
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image == nullptr) {
    g_object_unref(loader);
    return std::unexpected(take_error_text(error, "the icon image does not decode"));
  }
  g_object_ref(image);
  g_object_unref(loader);
  return Pixbuf(image);
}

}  // namespace mq::desktop::shell
