#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/request_faults.h"

namespace mq::testing {

// A loopback stand-in for GitHub's REST and OAuth endpoints that the provider uses: the user,
// the rate limit, repositories and the git data requests (blobs, trees, commits, references)
// with real git object ids, the contents endpoint's file creation, and the refresh-token grant.
// Like the service it answers 401 to a token it does not know, 409 "Git Repository is empty." to
// git data requests on a repository without commits (the contents endpoint still writes a file
// there, as the repository's first commit on its default branch), 422 to a branch update that
// is not a fast-forward, and sends rate-limit headers with every answer. Tree requests take
// entries with "content" (the service writes the blob itself), and POST /graphql answers
// `repository(owner:, name:) { alias: object(oid:) { ... on Blob { fields } } }` queries in the
// service's shape: each alias with the fields asked for, text null for binary content (NUL
// bytes or not UTF-8), text cut short with "isTruncated" beyond a size limit, an unknown
// repository as null with an "errors" entry. Tree listings can be cut short with "truncated".
// Faults can be queued, and every request is logged.
class FakeGitHub {
 public:
  struct Permissions {
    bool admin = true;
    bool push = true;
    bool pull = true;
  };
  // One queued fault: the next `times` requests whose method matches and whose path starts
  // with `path_prefix` get this status and body instead of their answer.
  struct Fault {
    std::string method;
    std::string path_prefix;
    int status = 500;
    std::string body = R"({"message":"Server Error"})";
    int times = 1;
  };
  // What the refresh-token grant answers (the body is sent as it is).
  struct RefreshAnswer {
    int status = 200;
    std::string body;
  };

  static constexpr std::string_view kToken = "gho_fake_token_0001";
  static constexpr std::string_view kLogin = "octo-user";

  FakeGitHub();

  [[nodiscard]] std::string base_url() const { return server_.base_url(); }
  [[nodiscard]] LoopbackHttpServer& server() { return server_; }

  void add_token(std::string token);
  // A repository without commits, the signed-in user holding every permission (or the given ones).
  void add_repository(std::string_view owner, std::string_view name);
  void add_repository(std::string_view owner, std::string_view name, Permissions permissions);
  // Writes the files (path -> content) as the first commit of "main" of an existing repository.
  std::string seed_commit(std::string_view owner, std::string_view name,
                          const std::map<std::string, std::string>& files, std::string_view message = "Initial commit");
  // The same on another branch, leaving "main" as it is (absent in a repository without it).
  std::string seed_commit_on_branch(std::string_view owner, std::string_view name, std::string_view branch,
                                    const std::map<std::string, std::string>& files);
  // Another writer: just before the next branch update of this repository is answered, a commit
  // setting these files (path -> content, an empty optional deletes the path) lands on "main",
  // so that update is no longer a fast-forward and is refused.
  void race_next_update(std::string_view owner, std::string_view name,
                        std::map<std::string, std::optional<std::string>> files);
  // A branch read right after its update may answer the commit before for a moment: each update
  // of a branch from now on leaves the commit it replaced as the answer to the next `reads` reads
  // of that branch's ref. Zero ends the lag, and every ref read answers the branch as it is.
  void lag_ref_reads(size_t reads);
  void set_private(std::string_view owner, std::string_view name, bool is_private);
  // The branch the repository answer names and the contents endpoint writes to by default.
  void set_default_branch(std::string_view owner, std::string_view name, std::string branch);
  void inject(Fault fault);
  // Asked before each request (a 500 or a secondary rate limit with Retry-After instead of its
  // work, its answer cut short after it, or an answer held: late, its work done after the hold,
  // or lost, its work done at once); none answers every request plainly again.
  void fail_requests(RequestFaultSource source);
  // Runs before each request is handled, outside the fake's lock, so it may itself send requests
  // (another device's whole pass inside this one's push): the method and the path. Set before
  // the requests it watches.
  void on_request(std::function<void(const std::string& method, const std::string& path)> hook);
  void set_rate_limit(uint64_t limit, uint64_t remaining, uint64_t reset);
  // Text of blobs larger than this comes back from GraphQL cut to it, with "isTruncated".
  void set_graphql_text_limit(size_t bytes);
  // A lying batch answer: every GraphQL blob text gets a character appended.
  void set_graphql_text_altered(bool altered);
  // Tree requests whose body is larger than this are refused with 422 (none by default).
  void set_tree_request_limit(std::optional<size_t> bytes);
  // A service that keeps other bytes than a tree request's "content" (a character appended).
  void set_tree_content_altered(bool altered);
  // Tree listings (recursive or not) of more entries than this come back cut to their first
  // `entries`, in the service's order, with "truncated": true, as GitHub cuts them past 100,000
  // entries or 7 MB (none by default).
  void set_tree_listing_limit(std::optional<size_t> entries);
  void set_refresh_answer(RefreshAnswer answer);
  // What the device-code grant of the token endpoint answers (sent as it is; by default the
  // user has not approved yet). The device-code request itself always succeeds.
  void set_device_token_answer(RefreshAnswer answer);
  static constexpr std::string_view kDeviceCode = "3584d83530557fdd1f46af8289938c8ef79f9dc5";
  static constexpr std::string_view kUserCode = "WDJB-MJHT";

  // The sha "main" (or another branch) points at, none for an empty or unknown repository.
  [[nodiscard]] std::optional<std::string> head(std::string_view owner, std::string_view name,
                                                std::string_view branch = "main") const;
  // The file contents of a commit's tree (path -> bytes).
  [[nodiscard]] std::map<std::string, std::string> files_at(std::string_view owner, std::string_view name,
                                                            std::string_view commit_sha) const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Whether no connection is being served (a test forks only then; see ServerActivity).
  [[nodiscard]] bool idle() const { return server_.idle(); }

  // The git object id of a blob with this content ("blob {size}\0{content}", SHA-1).
  [[nodiscard]] static std::string blob_sha(std::string_view content);

 private:
  struct TreeEntry {
    std::string mode;  // "100644" or "40000"
    std::string type;  // "blob" or "tree"
    std::string sha;
  };
  struct Commit {
    std::string tree;
    std::vector<std::string> parents;
    std::string message;
  };
  struct Repository {
    uint64_t id = 0;
    std::string owner;
    std::string name;
    Permissions permissions;
    bool is_private = true;
    std::string default_branch = "main";
    std::map<std::string, std::string> blobs;                       // sha -> bytes
    std::map<std::string, std::map<std::string, TreeEntry>> trees;  // sha -> name -> entry
    std::map<std::string, Commit> commits;                          // sha -> commit
    std::map<std::string, std::string> refs;                        // "heads/main" -> sha
    // "heads/main" -> the commit before its last update, and the ref reads still answered so.
    std::map<std::string, std::pair<std::string, size_t>> stale_refs;
  };
  struct Answer {
    int status = 200;
    std::string body;
  };

  void handle(const httplib::Request& request, httplib::Response& response);
  Answer route(const httplib::Request& request);
  Answer route_git(Repository& repo, const httplib::Request& request, std::string_view rest);
  // PUT of a new file ("sha" of the file it replaces when the path exists, 422 without it).
  Answer put_contents(Repository& repo, const httplib::Request& request, std::string_view path);
  Answer refresh(const httplib::Request& request);
  Answer graphql(const httplib::Request& request);
  void run_race(Repository& repo);
  // Moves the branch to the commit, leaving the one before to lagging ref reads.
  void move_ref(Repository& repo, const std::string& ref, const std::string& sha) const;
  Answer device_code(const httplib::Request& request) const;
  // GET lists the repositories newest first, one page of at most "per_page"; POST creates one
  // for the signed-in user (422 for a name that is taken or empty), with a first commit when the
  // request asks for "auto_init".
  Answer user_repos(const httplib::Request& request);

  Repository* find_repository(std::string_view owner, std::string_view name);
  const Repository* find_repository(std::string_view owner, std::string_view name) const;
  static std::string store_blob(Repository& repo, std::string_view content);
  static std::string store_tree(Repository& repo, const std::map<std::string, std::string>& flat);
  static std::string store_commit(Repository& repo, Commit commit);
  static void flatten(const Repository& repo, const std::string& tree_sha, const std::string& prefix,
                      std::map<std::string, std::string>& out);
  static bool is_ancestor(const Repository& repo, const std::string& ancestor, const std::string& commit);
  std::string repo_json(const Repository& repo) const;

  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  std::map<std::string, Repository> repositories_;                                  // "owner/name"
  std::map<std::string, std::map<std::string, std::optional<std::string>>> races_;  // "owner/name" ->
  std::vector<Fault> faults_;
  RequestFaultSource fault_source_;
  std::function<void(const std::string&, const std::string&)> request_hook_;
  size_t ref_read_lag_ = 0;
  uint64_t rate_limit_ = 5000;
  uint64_t rate_remaining_ = 4999;
  uint64_t rate_reset_ = 1767225600;
  size_t graphql_text_limit_ = 512 * 1024;
  bool graphql_text_altered_ = false;
  std::optional<size_t> tree_request_limit_;
  bool tree_content_altered_ = false;
  std::optional<size_t> tree_listing_limit_;
  RefreshAnswer refresh_answer_;
  RefreshAnswer device_token_answer_{200, R"({"error":"authorization_pending","error_description":"Pending"})"};
  uint64_t next_repo_id_ = 1000;
  LoopbackHttpServer server_;
};

}  // namespace mq::testing
