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

// Marks a download that failed: "finished" follows "failed" too, and only a whole file is
// reported as saved.
constexpr const char* kFailedMark = "marrowquill-download-failed";

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedMark, GINT_TO_POINTER(1));
  downloads_log().warn("A download of the page failed: {}", error != nullptr ? error->message : "unknown error");
}

// The destination as a path: older WebKit gives a file URI.
std::string destination_path(const char* destination) {
  if (destination == nullptr) return {};
  if (!g_str_has_prefix(destination, "file:")) return destination;
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  std::string text = path != nullptr ? path : "";
  g_free(path);
  return text;
}

void on_finished(WebKitDownload* download, gpointer saved) {
  if (g_object_get_data(G_OBJECT(download), kFailedMark) != nullptr) return;
  const std::string path = destination_path(webkit_download_get_destination(download));
  if (!path.empty()) (*static_cast<const DownloadSaved*>(saved))(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer saved) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !is_page_blob(uri, app_origin())) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), saved);
}

}  // namespace

void save_page_downloads(WebKitWebContext* context, DownloadSaved saved) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), new DownloadSaved(std::move(saved)),
      +[](gpointer data, GClosure*) { delete static_cast<DownloadSaved*>(data); }, GConnectFlags{});
}

}  // namespace mq::desktop::shell
