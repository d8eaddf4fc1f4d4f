#include "desktop/shell/page_downloads.h"

#include "core/logging/logger.h"
#include "desktop/app/built_in_config.h"
#include "desktop/page/page_download.h"

#include <filesystem>
#include <system_error>

namespace mq::desktop::shell {
namespace {

// Under the desktop library's target, whose info lines the default level filter keeps.
logging::Logger downloads_log() {
  return logging::logger("marrowquill_desktop_lib::downloads");
}

std::filesystem::path downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder != nullptr ? folder : g_get_home_dir();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  const auto folder = downloads_folder();
  std::error_code error;
  // The folder a user's settings name may not have been made yet; a failure shows as the
  // download's own failure below.
  std::filesystem::create_directories(folder, error);
  const auto destination = download_destination(folder, suggested_name != nullptr ? suggested_name : "");
  if (!destination) {
    downloads_log().warn("A download of the page has nowhere to go: {}", destination.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  // Another file taking the name after it was chosen fails the download instead of being lost.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

void on_created_destination(WebKitDownload*, gchar* destination, gpointer) {
  downloads_log().info("Saving a download of the page to {}", destination != nullptr ? destination : "");
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  downloads_log().warn("A download of the page failed: {}", error != nullptr ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !is_page_blob(uri, app_origin())) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void save_page_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace mq::desktop::shell
