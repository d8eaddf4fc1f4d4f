#pragma once

#include "desktop/updater/signed_release.h"
#include "desktop/updater/updater.h"
#include "support/loopback_http_server.h"
#include "tests/desktop/updater/minisign_test_key.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mq::testing {

// An https server (its certificate issued by a test authority) that answers each path with the
// status and body a test gave it, 404 for any other path, and a signing key for the packages
// it serves.
class UpdateServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  UpdateServer()
      : server_([this](const httplib::Request& request, httplib::Response& response) { answer(request, response); },
                LoopbackHttpServer::Transport::TestCaTls) {}

  void serve(const std::string& path, Reply reply) {
    const std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

  // The trusted comment a release is signed with: "marrowquill VERSION FILE".
  [[nodiscard]] static std::string release_comment(const std::string& version, const std::string& package_path) {
    return "marrowquill " + version + " " + package_path.substr(package_path.rfind('/') + 1);
  }

  // A feed offering `version` with a package at `package_path` signed by `signer`, its trusted
  // comment naming that version and file unless `comment` says otherwise.
  [[nodiscard]] std::string feed(const std::string& version, const std::string& package_path,
                                 const std::string& package, const MinisignTestKey& signer,
                                 const std::string& notes = "Fixes",
                                 const std::optional<std::string>& comment = std::nullopt) const {
    const std::string trusted_comment = comment.value_or(release_comment(version, package_path));
    const nlohmann::ordered_json document = {
        {"version", version},
        {"date", "2025-06-01T12:00:00Z"},
        {"notes", notes},
        {"packages",
         {{desktop::updater::current_update_platform(),
           {{"url", url(package_path)}, {"signature", signer.encoded_signature(package, trusted_comment)}}}}},
    };
    return document.dump();
  }

  // Where a package of this platform lies: its file named as a release file is.
  [[nodiscard]] static std::string package_path() {
    return "/Marrowquill-0.1.18" +
           desktop::updater::release_file_suffix(desktop::updater::current_update_platform()).value_or("");
  }

  // Feeds a newer release whose package lies at package_path(), signed by the server's key.
  void publish(const std::string& package, const std::string& version = "0.1.18") {
    serve("/primary", {200, feed(version, package_path(), package, key)});
    serve(package_path(), {200, package});
  }

  // Settings that trust this server and read the feeds at these paths in this order.
  [[nodiscard]] desktop::updater::UpdaterSettings settings(const std::vector<std::string>& feed_paths = {
                                                               "/primary", "/fallback"}) const {
    desktop::updater::UpdaterSettings settings;
    for (const auto& path : feed_paths) settings.feed_urls.push_back(url(path));
    settings.public_key = key.encoded_public_key();
    settings.current_version = "0.1.17";
    settings.trust_anchors_pem = server_.trust_anchor_pem();
    return settings;
  }

  [[nodiscard]] std::string url(const std::string& path) const { return server_.base_url() + path; }

  // The paths asked for, in order.
  [[nodiscard]] std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }
  [[nodiscard]] const LoopbackHttpServer& http() const { return server_; }

  const MinisignTestKey key = MinisignTestKey::generate();

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    std::optional<Reply> reply;
    {
      const std::lock_guard lock(mutex_);
      if (const auto found = replies_.find(request.path); found != replies_.end()) reply = found->second;
    }
    if (!reply) {
      response.status = 404;
      return;
    }
    response.status = reply->status;
    response.set_content(reply->body, "application/octet-stream");
  }

  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  LoopbackHttpServer server_;
};

}  // namespace mq::testing
