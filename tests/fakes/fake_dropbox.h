#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "core/provider/client_config.h"

#include "support/loopback_http_server.h"
#include "support/request_faults.h"

namespace mq::testing {

// The Dropbox RPC, content and token endpoints on loopback, speaking the service's wire form:
// paths compare without regard to letter case (any letter, not only ASCII), a file or folder
// keeps the spelling it was first written with (its path_display; path_lower is all lower
// case), every write gets a new revision, failures are
// 409 bodies of the service's shape ("path/not_found/.."), a Dropbox-API-Arg holding raw bytes
// above 0x7F is refused as the service refuses it, and so is a download that names a form body.
// JSON bodies and Dropbox-API-Arg values must list every object's keys in ascending byte order
// (400 otherwise). Every request is logged.
class FakeDropbox {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  FakeDropbox();
  ~FakeDropbox();
  FakeDropbox(const FakeDropbox&) = delete;
  FakeDropbox& operator=(const FakeDropbox&) = delete;

  // Settings aimed at this fake (all four addresses), with the waits between attempts recorded
  // here instead of slept.
  [[nodiscard]] provider::DropboxConfig config() const;
  [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const;

  // Files, by Dropbox path as written; the revision of the new content is returned. The
  // service's time of the write is now unless given ("2026-01-01T00:00:00Z").
  std::string put_file(const std::string& path, const std::string& content,
                       std::optional<std::string> server_modified = std::nullopt);
  [[nodiscard]] std::optional<std::string> content_of(const std::string& path) const;
  [[nodiscard]] std::optional<std::string> rev_of(const std::string& path) const;
  [[nodiscard]] std::optional<std::string> display_path_of(const std::string& path) const;
  [[nodiscard]] size_t file_count() const;
  // The files below a folder (a Dropbox path, compared without regard to case), by their path
  // relative to it as written.
  [[nodiscard]] std::map<std::string, std::string> files_under(const std::string& folder) const;
  // Deletes a folder with everything below it, as the user does on the service's site.
  void remove_folder(const std::string& folder);

  // Only these access tokens are accepted (401 otherwise).
  void accept_token(const std::string& token);
  // The account the accepted tokens belong to (the body of get_current_account).
  void set_account_json(std::string json);
  // A code that the token endpoint exchanges, and the JSON answer it gives; the answer's
  // "access_token" becomes accepted. A refresh token known here yields "refreshed-{n}".
  void accept_code(const std::string& code, std::string token_answer_json);
  void accept_refresh_token(const std::string& refresh_token);

  // The next answers of an endpoint ("/2/files/upload", ...), each used once, before its own logic.
  void script(const std::string& endpoint, Answer answer);
  // The service's answer to a request over its rate limit: 429 with a Retry-After header and
  // a RateLimitError body naming the same wait ("too_many_requests", "retry_after").
  [[nodiscard]] static Answer rate_limited(uint64_t retry_after_seconds);
  // Runs before each request is handled, outside the fake's lock, so it may itself send requests
  // (another device's whole pass inside this one's push). The endpoint and the Dropbox path of
  // the request's argument ("" when it has none). Set before the requests it watches.
  void on_request(std::function<void(const std::string& endpoint, const std::string& path)> hook);
  // Uploads answer success, with the metadata of what the file held before, without keeping
  // the new content: a service that loses writes.
  void drop_uploads(bool drop);
  // Downloads send half the content and then close the connection.
  void truncate_downloads(bool truncate);
  // Asked before each request (a 500 or a 429 instead of its work, its answer cut short after
  // it, or an answer held: late, its work done after the hold, or lost, its work done at once);
  // none answers every request plainly again.
  void fail_requests(RequestFaultSource source);

  // The service's clock (its "Date" header and server_modified) runs this far ahead of the
  // wall clock (negative: behind). Moving it on stands in for time passing; setting it once
  // stands in for a server whose clock differs from the devices'.
  void set_clock_offset(std::chrono::milliseconds offset);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& endpoint) const;
  void clear_requests();
  // Whether no connection is being served (a test forks only then; see ServerActivity).
  [[nodiscard]] bool idle() const { return server_->idle(); }

 private:
  struct File {
    std::string display_path;
    std::string content;
    std::string rev;
    std::string server_modified;
  };
  void handle(const httplib::Request& request, httplib::Response& response);
  void handle_locked(const httplib::Request& request, httplib::Response& response);
  std::string new_rev();
  // The path_display of a file written where none is: the folders on its way as they were first
  // spelled, its own name as given. Called under the lock.
  std::string display_for_new(const std::string& path);
  [[nodiscard]] std::chrono::system_clock::time_point server_now() const;
  [[nodiscard]] std::string server_time_now() const;
  [[nodiscard]] nlohmann::json file_metadata(const std::string& key, const File& file) const;

  mutable std::mutex mutex_;
  std::map<std::string, File> files_;  // by lower-case path
  // Every folder a write made, by lower-case path, with its first spelling: the service keeps
  // folders when their files go.
  std::map<std::string, std::string> folders_;
  std::set<std::string> tokens_;
  std::map<std::string, std::string> codes_;
  std::set<std::string> refresh_tokens_;
  std::map<std::string, std::deque<Answer>> scripted_;
  std::string account_json_;
  bool truncate_downloads_ = false;
  bool drop_uploads_ = false;
  std::function<void(const std::string&, const std::string&)> request_hook_;
  RequestFaultSource fault_source_;
  uint64_t revision_counter_ = 0x1a2b3c000;
  std::chrono::milliseconds clock_offset_{0};
  uint64_t refresh_counter_ = 0;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits_;
  std::shared_ptr<std::mutex> waits_mutex_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace mq::testing
