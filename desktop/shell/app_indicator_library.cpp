/*
 * Loads the tray library with dlopen and calls it through function pointers. Opening tries each
 * candidate name and binds all the functions before handing the object out, so the calling methods
 * use their pointers without a null check. A candidate that lacks a function is closed and the
 * next name is tried.
 */
#include "desktop/shell/app_indicator_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace mq::desktop::shell {
namespace {

// The library's enumerations, by value (its headers are not needed to build the program).
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

std::vector<std::string> indicator_library_names() {
  // An empty variable counts as unset, so both built-in names are still tried.
  if (const char* chosen = std::getenv(kTrayLibraryVariable); chosen != nullptr && *chosen != '\0') {
    return {chosen};
  }
  return {kAyatanaIndicatorLibrary, kLegacyIndicatorLibrary};
}

// Must follow the failed dlopen directly: dlerror reports the latest loader error and clears it.
std::string loader_error(const std::string& name) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : name + ": cannot be opened";
}

// The function type comes from the member passed in, so the cast matches its declared signature;
// dlsym itself checks no types.
template <typename Function>
bool look_up(void* handle, const char* symbol, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(handle, symbol));
  return out != nullptr;
}

}  // namespace

std::expected<std::shared_ptr<AppIndicatorLibrary>, std::string> AppIndicatorLibrary::open() {
  std::string last_error = "no indicator library to try";
  for (const auto& name : indicator_library_names()) {
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      last_error = loader_error(name);
      continue;
    }
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<AppIndicatorLibrary> library(new AppIndicatorLibrary());
    library->handle_ = handle;
    // No destructor closes the handle, so a library that fails to bind is closed here by hand,
    // before its half-filled object is dropped.
    if (auto bound = library->bind(); !bound) {
      last_error = name + ": " + bound.error();
      ::dlclose(handle);
      continue;
    }
    return library;
  }
  return std::unexpected(last_error);
}

// Stops at the first missing function, leaving the later pointers null; open never returns such an
// object.
std::expected<void, std::string> AppIndicatorLibrary::bind() {
  if (!look_up(handle_, "app_indicator_new_with_path", new_with_path_))
    return std::unexpected("no app_indicator_new_with_path");
  if (!look_up(handle_, "app_indicator_set_status", set_status_)) return std::unexpected("no app_indicator_set_status");
  if (!look_up(handle_, "app_indicator_set_menu", set_menu_)) return std::unexpected("no app_indicator_set_menu");
  if (!look_up(handle_, "app_indicator_set_title", set_title_)) return std::unexpected("no app_indicator_set_title");
  return {};
}

// The strings are passed as pointers into the caller's arguments, valid for the length of the
// call.
GObject* AppIndicatorLibrary::create(const std::string& id, const std::string& icon_name,
                                     const std::string& icon_folder) const {
  return new_with_path_(id.c_str(), icon_name.c_str(), kCategoryApplicationStatus, icon_folder.c_str());
}

void AppIndicatorLibrary::set_title(GObject* indicator, const std::string& title) const {
  set_title_(indicator, title.c_str());
}

void AppIndicatorLibrary::set_menu(GObject* indicator, GtkMenu* menu) const {
  set_menu_(indicator, menu);
}

void AppIndicatorLibrary::activate(GObject* indicator) const {
  set_status_(indicator, kStatusActive);
}

}  // namespace mq::desktop::shell
