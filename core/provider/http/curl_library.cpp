/*
 * Loads libcurl at run time and hands out a table of its functions. The first call to the accessor
 * opens the library, binds the symbols and runs the global set-up; later calls get that same
 * result. A failure at any of these steps leaves callers with null instead of a partly filled
 * table.
 */
#include "core/provider/http/curl_library.h"

#include <dlfcn.h>

#include "core/util/library_symbols.h"

#include <optional>

namespace mq::provider::http {
namespace {

using util::bind_symbol;

std::optional<CurlLibrary> open_curl_library() {
  // RTLD_NOW resolves undefined functions here, so a broken library fails at opening and not in
  // the middle of a request.
  void* library = ::dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  CurlLibrary curl;
  CURLcode (*global_init)(long flags) = nullptr;
  // The chain stops at the first symbol that does not bind, and global_init is then not called.
  const bool bound =
      bind_symbol(library, "curl_global_init", global_init) && bind_symbol(library, "curl_easy_init", curl.easy_init) &&
      bind_symbol(library, "curl_easy_cleanup", curl.easy_cleanup) &&
      bind_symbol(library, "curl_easy_setopt", curl.easy_setopt) &&
      bind_symbol(library, "curl_easy_getinfo", curl.easy_getinfo) &&
      bind_symbol(library, "curl_easy_perform", curl.easy_perform) &&
      bind_symbol(library, "curl_easy_strerror", curl.easy_strerror) && bind_symbol(library, "curl_free", curl.free) &&
      bind_symbol(library, "curl_slist_append", curl.slist_append) &&
      bind_symbol(library, "curl_slist_free_all", curl.slist_free_all) && bind_symbol(library, "curl_url", curl.url) &&
      bind_symbol(library, "curl_url_cleanup", curl.url_cleanup) &&
      bind_symbol(library, "curl_url_get", curl.url_get) && bind_symbol(library, "curl_url_set", curl.url_set) &&
      bind_symbol(library, "curl_share_init", curl.share_init) &&
      bind_symbol(library, "curl_share_cleanup", curl.share_cleanup) &&
      bind_symbol(library, "curl_share_setopt", curl.share_setopt);
  // The library must be set up once before any handle exists.
  if (!bound || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ::dlclose(library);
    return std::nullopt;
  }
  // The dlopen handle is deliberately not closed on success: the copied function pointers need the
  // library to stay loaded.
  return curl;
}

}  // namespace

const CurlLibrary* curl_library() {
  // A function-local static: opened exactly once, also when the first requests come from
  // several threads at once.
  static const std::optional<CurlLibrary> library = open_curl_library();
  // A failed opening is remembered too, so null stays null until the process restarts.
  return library ? &*library : nullptr;
}

}  // namespace mq::provider::http
