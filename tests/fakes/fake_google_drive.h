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
#include <string_view>
#include <thread>
#include <vector>

#include "support/request_faults.h"

namespace mq::testing {
class ServerActivity;
}  // namespace mq::testing

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace mq::testing {

// A loopback stand-in for the Drive v3 files, upload and about endpoints and the OAuth token
// endpoint, speaking their wire format: bearer tokens checked, folders with parents, trashed
// items, createdTime ordering, headRevisionId and If-Match on uploads, files created with their
// bytes in one multipart upload. Search queries are
// parsed and any shape it does not know is answered 400, so a malformed or broken-out query
// shows as a failure instead of a silent match. Every request is logged.
class FakeGoogleDrive {
 public:
  struct Item {
    std::string id;
    std::string name;
    std::string mime_type;
    std::vector<std::string> parents;
    std::string created_time;
    std::string modified_time;  // empty: never written since its creation
    std::string content;
    bool trashed = false;
    uint64_t version = 1;
    std::optional<std::string> head_revision_id;  // files only
    // Name searches that still leave it out, and downloads that still answer the bytes it held
    // before its last upload (see lag_searches and lag_downloads).
    size_t unsearchable_for = 0;
    size_t stale_downloads = 0;
    std::string previous_content;
  };

  struct LoggedRequest {
    std::string method;
    std::string path;                                // decoded, without the query
    std::multimap<std::string, std::string> params;  // decoded query parameters
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string target;  // the path with its query as it was sent, encoding and all

    [[nodiscard]] std::string param(const std::string& name) const;
    [[nodiscard]] std::string header(const std::string& name) const;
  };

  struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers{};
  };
  // The service's answer to a request over its rate limit: 429 with a "rateLimitExceeded"
  // error body and a Retry-After header (whole seconds or an HTTP date, as given).
  [[nodiscard]] static ScriptedAnswer rate_limited(const std::string& retry_after);

  FakeGoogleDrive();
  ~FakeGoogleDrive();
  FakeGoogleDrive(const FakeGoogleDrive&) = delete;
  FakeGoogleDrive& operator=(const FakeGoogleDrive&) = delete;

  // "http://127.0.0.1:{port}", for the API and the token service alike.
  [[nodiscard]] std::string base_url() const;

  // ---- the Drive's content ------------------------------------------------------------------
  // A new folder or file; parent "root" is the top level. createdTime follows a counter unless
  // given. Returns the id.
  std::string add_folder(const std::string& name, const std::string& parent = "root",
                         std::optional<std::string> created_time = std::nullopt);
  std::string add_file(const std::string& name, const std::string& parent, const std::string& content,
                       std::optional<std::string> created_time = std::nullopt);
  void trash(const std::string& id);
  // The time the service gives for the file's last write, as another client might have set it.
  void set_modified_time(const std::string& id, const std::string& modified_time);
  [[nodiscard]] std::optional<Item> item(const std::string& id) const;
  // Items that are not trashed, directly inside the parent, by name.
  [[nodiscard]] std::vector<Item> children(const std::string& parent, const std::string& name) const;
  // The item at a "/"-separated path of names below the parent (not trashed), or none.
  [[nodiscard]] std::optional<Item> at_path(const std::string& parent, const std::string& path) const;
  [[nodiscard]] size_t item_count() const;
  // The files below a folder (not trashed) as the service's searches lead to them, by their path
  // of names relative to it: of several items of one name in a folder, the earliest created.
  [[nodiscard]] std::map<std::string, std::string> files_below(const std::string& parent) const;

  // The service's clock runs this far ahead of the wall clock (negative: behind). Moving it
  // on stands in for time passing; setting it once stands in for a server whose clock differs
  // from the devices'.
  void set_clock_offset(std::chrono::milliseconds offset);

  // ---- accounts and tokens ------------------------------------------------------------------
  // The bearer tokens the API accepts (any other gets 401).
  void accept_token(const std::string& token);
  void revoke_token(const std::string& token);
  // The about answer's user; none leaves "user" out.
  void set_user(std::optional<std::string> display_name, std::optional<std::string> email);
  // The token endpoint: a refresh or code exchange issues "access-{n}" (accepted at once),
  // with "refresh-{n}" and an hour's lifetime, unless answers are scripted.
  void script_token_answers(std::vector<ScriptedAnswer> answers);

  // ---- failures ------------------------------------------------------------------------------
  // The next requests whose method matches and whose path starts with the prefix get these
  // answers, one each, before normal handling.
  void script_answers(const std::string& method, const std::string& path_prefix, std::vector<ScriptedAnswer> answers);

  // Runs before each request is handled, outside the fake's lock, so it may itself send requests
  // (another device's whole pass inside this one's push): the method and the decoded path.
  // Set before the requests it watches.
  void on_request(std::function<void(const std::string& method, const std::string& path)> hook);
  // Uploads answer success with the file as it was, without keeping the new content: a service
  // that loses writes.
  void drop_uploads(bool drop);
  // Asked before each request (a 500 or a 429 instead of its work, its answer cut short after
  // it, or an answer held: late, its work done after the hold, or lost, its work done at once);
  // none answers every request plainly again. A late upload's If-Match is taken as it arrives
  // and not checked again when the upload is carried out: the service does not promise more.
  void fail_requests(RequestFaultSource source);
  // The next upload of a file of that name (before any fault of fail_requests) is held until the
  // gate opens (for `at_most` at the longest), then carried out with its If-Match taken as it
  // arrived: a write the service lands late, after its client gave up. It is logged as it
  // arrives, and in late_landings() as it lands.
  std::shared_ptr<AnswerGate> hold_next_upload_of(const std::string& name, std::chrono::milliseconds at_most);
  // The same for the next deletion of a file of that name: held until the gate opens, then
  // carried out on the file it named, whatever the file holds by then. Logged likewise.
  std::shared_ptr<AnswerGate> hold_next_deletion_of(const std::string& name, std::chrono::milliseconds at_most);
  // No write is held any more but the ones already waiting.
  void hold_no_more_writes();

  // ---- reads that lag writes -----------------------------------------------------------------
  // The names a lag applies to.
  using NameFilter = std::function<bool(const std::string& name)>;
  [[nodiscard]] static NameFilter named(std::string name);
  // The service's search index catches up with a write some time after it: each file or folder
  // created from now on whose name the filter takes is left out of the first `searches` name
  // searches that would find it. A folder listing and a read by id show it at once. Zero ends
  // the lag for items created after.
  void lag_searches(NameFilter names, size_t searches);
  // A download may be served by a copy one revision behind: each upload from now on to a file
  // whose name the filter takes leaves the bytes it replaced as the answer to the first
  // `downloads` downloads of the file, while its metadata already names the new revision.
  void lag_downloads(NameFilter names, size_t downloads);
  // Every search and download shows what was last written, and no read lags any more.
  void catch_up_reads();

  // ---- the log -------------------------------------------------------------------------------
  [[nodiscard]] std::vector<LoggedRequest> requests() const;
  // A request carried out late (a late answer), with the number of requests logged by then.
  struct LateLanding {
    LoggedRequest request;
    size_t requests_before = 0;
  };
  [[nodiscard]] std::vector<LateLanding> late_landings() const;
  // Requests whose method matches and whose path starts with the prefix (empty method: any).
  [[nodiscard]] size_t count(const std::string& method, const std::string& path_prefix) const;
  void clear_log();
  // Whether no connection is being served (a test forks only then; see ServerActivity).
  [[nodiscard]] bool idle() const;

 private:
  struct Script {
    std::string method;
    std::string path_prefix;
    std::deque<ScriptedAnswer> answers;
  };

  void install_routes();
  // Holds the next write of a file of that name in the slot (an upload's or a deletion's).
  std::shared_ptr<AnswerGate> hold_next(std::optional<std::pair<std::string, RequestFault>>& slot,
                                        const std::string& name, std::chrono::milliseconds at_most);
  void log(const httplib::Request& request);
  // The fault due for this request, answered here when it replaces the work.
  RequestFault answer_fault(const httplib::Request& request, httplib::Response& response);
  bool answer_scripted(const httplib::Request& request, httplib::Response& response);
  bool authorised(const httplib::Request& request, httplib::Response& response) const;
  std::string new_id(std::string_view prefix);
  std::string next_created_time();
  // The reads a write of an item of that name lags for, by the lag's filter.
  [[nodiscard]] static size_t lag_for(const std::pair<NameFilter, size_t>& lag, const std::string& name);

  void handle_about(const httplib::Request& request, httplib::Response& response);
  void handle_list(const httplib::Request& request, httplib::Response& response);
  void handle_create(const httplib::Request& request, httplib::Response& response);
  void handle_get(const httplib::Request& request, httplib::Response& response);
  void handle_create_with_content(const httplib::Request& request, httplib::Response& response);
  void handle_upload(const httplib::Request& request, httplib::Response& response);
  // Whether an upload's If-Match (if any) names the file's head revision; answers 412 if not.
  bool if_match_holds(const httplib::Request& request, httplib::Response& response) const;
  void handle_update(const httplib::Request& request, httplib::Response& response);
  void handle_delete(const httplib::Request& request, httplib::Response& response);
  void handle_token(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::set<std::string> tokens_;
  std::optional<std::string> display_name_ = "Drive User";
  std::optional<std::string> email_ = "user@example.com";
  bool has_user_ = true;
  std::deque<ScriptedAnswer> token_answers_;
  std::vector<Script> scripts_;
  std::vector<LoggedRequest> log_;
  uint64_t counter_ = 0;
  uint64_t token_counter_ = 0;
  bool drop_uploads_ = false;
  // While a late upload is carried out: its precondition was taken as it arrived.
  bool preconditions_checked_ = false;
  std::function<void(const std::string&, const std::string&)> request_hook_;
  RequestFaultSource fault_source_;
  // The names whose next upload and next deletion are held, and where each waits.
  std::optional<std::pair<std::string, RequestFault>> held_upload_;
  std::optional<std::pair<std::string, RequestFault>> held_deletion_;
  std::vector<LateLanding> late_landings_;
  // The last createdTime handed out, in milliseconds: each new item is created strictly later.
  int64_t last_created_ms_ = 0;
  std::chrono::milliseconds clock_offset_{0};
  // The lags of lag_searches and lag_downloads: the names they apply to (none: no lag) and how
  // many reads each write lags for.
  std::pair<NameFilter, size_t> search_lag_;
  std::pair<NameFilter, size_t> download_lag_;

  std::shared_ptr<ServerActivity> activity_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace mq::testing
