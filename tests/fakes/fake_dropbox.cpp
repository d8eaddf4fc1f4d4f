/*
 * Serves a small in-memory imitation of Dropbox over loopback HTTP, so client code can be run
 * against real requests. Tests set up files, tokens, scripted answers and faults through methods
 * that take one mutex, and the request handler reads the same state under that mutex. A request
 * passes the test's hook, then the fault source, then a dispatcher that tries scripted answers,
 * the token endpoint, the bearer check and at last the file endpoints. Files are keyed by
 * lower-case path, while the spelling shown to clients is stored beside the content. Helpers that
 * touch this state without locking rely on their caller holding the mutex.
 */
#include "fakes/fake_dropbox.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <openssl/sha.h>

#include "core/util/unicode.h"

#include <algorithm>
#include <chrono>

namespace mq::testing {
namespace {

using nlohmann::json;

// The service's path_lower: every letter in lower case, not only ASCII ones ("/Überblick.md" is
// "/überblick.md"), so two spellings of one name are one file.
std::string lower_path(const std::string& text) {
  return util::to_lower_full(text);
}

void dropbox_answer_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void answer_error(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
}

// A 409 in the service's form: "summary" like "path/not_found/".
void answer_conflict(httplib::Response& response, const std::string& outer, const std::string& inner) {
  // With "path" and "not_found" the summary reads "path/not_found/.." and the error object is
  // tagged "path", with a member named "path" that is itself tagged "not_found". The outer word
  // therefore serves both as tag and as member name, and a client can read the cause from either
  // form.
  dropbox_answer_json(response, 409,
                      json{{"error_summary", fmt::format("{}/{}/..", outer, inner)},
                           {"error", {{".tag", outer}, {outer, {{".tag", inner}}}}}});
}

constexpr const char* kKeyOrderRefusal = "Error in call to API function: object keys are not in ascending byte order";

// The wire form lists every object's keys in ascending byte order, at every depth; the fake
// holds the client to it (the parsed `json` sorts its keys, so the text is read in order here).
bool keys_in_byte_order(std::string_view text) {
  // The ordered variant keeps keys as they stand in the text. The false argument turns parse
  // exceptions off, so bad text comes back as a discarded value instead of throwing through the
  // request handler.
  const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return true;  // the callers refuse text that is not JSON themselves
  // A lambda cannot name itself, so it is passed in as its own first argument to recurse. Arrays
  // have no order of their own to check, but their elements are still visited, because an object
  // inside one must obey the rule too.
  const auto ordered = [](const auto& self, const nlohmann::ordered_json& node) -> bool {
    if (!node.is_structured()) return true;
    const std::string* previous = nullptr;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (node.is_object()) {
        // Strings compare byte by byte as unsigned values, so "mode" before "path" passes, "path"
        // before "mode" fails, and a capital letter sorts ahead of any small one. The previous key
        // belongs to this node alone; a nested object starts its own sequence.
        if (previous != nullptr && !(*previous < it.key())) return false;
        previous = &it.key();
      }
      if (!self(self, *it)) return false;
    }
    return true;
  };
  return ordered(ordered, value);
}

// The service reads the header as JSON text of ASCII only; anything else is refused.
std::optional<json> parse_api_arg(const httplib::Request& request, std::string& refusal) {
  // Each way out with no value first fills in the refusal, which the caller sends as the 400 body.
  // On success the refusal is left untouched.
  if (!request.has_header("Dropbox-API-Arg")) {
    refusal = "Error in call to API function: missing Dropbox-API-Arg";
    return std::nullopt;
  }
  const std::string value = request.get_header_value("Dropbox-API-Arg");
  if (std::ranges::any_of(value, [](unsigned char c) { return c > 0x7F; })) {
    refusal = "Error in call to API function: HTTP header \"Dropbox-API-Arg\": could not decode input as JSON";
    return std::nullopt;
  }
  auto parsed = json::parse(value, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("path") || !parsed["path"].is_string()) {
    refusal = "Error in call to API function: HTTP header \"Dropbox-API-Arg\": could not decode input as JSON";
    return std::nullopt;
  }
  if (!keys_in_byte_order(value)) {
    refusal = kKeyOrderRefusal;
    return std::nullopt;
  }
  return parsed;
}

// The service's content hash: SHA-256 over the SHA-256 digests of each 4 MiB block.
std::string content_hash_of(const std::string& content) {
  // Content of 5 MiB makes one block of 4 MiB and one of 1 MiB, so two digests of 32 bytes are
  // joined and the final hash runs over those 64 bytes. Empty content makes no block, and the
  // result is the hash of zero bytes.
  constexpr size_t kBlock = 4 * 1024 * 1024;
  std::string digests;
  for (size_t at = 0; at < content.size(); at += kBlock) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const size_t length = std::min(kBlock, content.size() - at);
    SHA256(reinterpret_cast<const unsigned char*>(content.data() + at), length, digest);
    // The raw digest bytes are joined, not their hex text; hex is made only from the final digest,
    // as 64 lower-case characters.
    digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  unsigned char total[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), total);
  std::string hex;
  for (const unsigned char byte : total) hex += fmt::format("{:02x}", byte);
  return hex;
}

// The Dropbox path a request names: in its Dropbox-API-Arg or its JSON body.
std::string dropbox_request_path(const httplib::Request& request) {
  // The header goes first because an upload's body is the file's content, not an argument. A form
  // body, as sent to the token endpoint, does not parse as JSON and ends in the empty path.
  const std::string text =
      request.has_header("Dropbox-API-Arg") ? request.get_header_value("Dropbox-API-Arg") : request.body;
  const auto argument = json::parse(text, nullptr, false);
  if (argument.is_object() && argument.contains("path") && argument["path"].is_string()) {
    return argument["path"].get<std::string>();
  }
  return "";
}

}  // namespace

// The server is created last, in the body, because its handler captures this object and uses the
// other fields. The recorded waits live behind shared pointers so that they can outlast the fake.
FakeDropbox::FakeDropbox()
    : waits_(std::make_shared<std::vector<std::chrono::milliseconds>>()), waits_mutex_(std::make_shared<std::mutex>()) {
  server_ = std::make_unique<LoopbackHttpServer>(
      [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
}

// The server goes first, while the mutex, maps and hook its handler works on still exist.
FakeDropbox::~FakeDropbox() {
  server_.reset();
}

provider::DropboxConfig FakeDropbox::config() const {
  provider::DropboxConfig config;
  config.api_base_url = server_->base_url();
  config.content_base_url = server_->base_url();
  config.token_url = server_->base_url() + "/oauth2/token";
  config.auth_url = server_->base_url() + "/oauth2/authorize";
  // The callback holds copies of the shared pointers instead of this object, so a client that
  // keeps its configuration longer than the fake lives can still record a pause.
  config.wait = [waits = waits_, mutex = waits_mutex_](std::chrono::milliseconds pause) {
    std::lock_guard lock(*mutex);
    waits->push_back(pause);
  };
  return config;
}

std::vector<std::chrono::milliseconds> FakeDropbox::waits() const {
  std::lock_guard lock(*waits_mutex_);
  return *waits_;
}

// Reads the clock offset without locking, so the mutex must already be held; it is not recursive,
// and locking here would block the callers that hold it.
std::chrono::system_clock::time_point FakeDropbox::server_now() const {
  return std::chrono::system_clock::now() + clock_offset_;
}

std::string FakeDropbox::server_time_now() const {
  // Cutting to whole seconds keeps fractions out of the text. With an offset of 1500 ms, a wall
  // clock at 10:00:00.7 gives 10:00:02.2, written as 10:00:02Z.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(server_now()));
}

void FakeDropbox::set_clock_offset(std::chrono::milliseconds offset) {
  std::lock_guard lock(mutex_);
  clock_offset_ = offset;
}

// Called with the mutex held. The counter is raised before it is printed and is not set back, so
// revisions of one fake do not repeat, even for a file deleted and written again with the same
// bytes.
std::string FakeDropbox::new_rev() {
  return fmt::format("{:x}", ++revision_counter_);
}

// Writes straight into the store, past the request path: nothing is logged, and no hook, fault or
// revision check applies. That makes it fit to stand for a change made elsewhere. An existing file
// keeps its spelling but gets a new revision even when the content is the same.
std::string FakeDropbox::put_file(const std::string& path, const std::string& content,
                                  std::optional<std::string> server_modified) {
  std::lock_guard lock(mutex_);
  auto rev = new_rev();
  const std::string key = lower_path(path);
  const auto found = files_.find(key);
  const std::string display = found != files_.end() ? found->second.display_path : display_for_new(path);
  files_[key] = File{display, content, rev, server_modified.value_or(server_time_now())};
  return rev;
}

std::string FakeDropbox::display_for_new(const std::string& path) {
  // Each folder keeps the spelling it was made with; only the file's own name is the writer's.
  std::string display;
  // Say "/Notes" is known and the path is "/NOTES/Sub/a.md". The first round finds the stored
  // "/Notes", the second stores "/Notes/Sub" under "/notes/sub", and the result is
  // "/Notes/Sub/a.md". The search starts at 1 to skip the leading slash, so a file at the top is
  // returned as given.
  size_t start = 0;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // Inserting only when the key is absent is what makes the first spelling win; the stored text
    // is used either way, and deeper folders build on it.
    display = folders_.try_emplace(lower_path(folder), display + folder.substr(start)).first->second;
    start = slash;
  }
  return display + path.substr(start);
}

// Built afresh from the stored file each time, so size and content hash follow the content and
// cannot go stale. The key must be the lower-case path the file is stored under.
json FakeDropbox::file_metadata(const std::string& key, const File& file) const {
  return json{{".tag", "file"},
              {"name", file.display_path.substr(file.display_path.rfind('/') + 1)},
              {"path_lower", key},
              {"path_display", file.display_path},
              {"rev", file.rev},
              {"server_modified", file.server_modified},
              {"size", file.content.size()},
              {"content_hash", content_hash_of(file.content)}};
}

void FakeDropbox::on_request(std::function<void(const std::string&, const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  request_hook_ = std::move(hook);
}

void FakeDropbox::drop_uploads(bool drop) {
  std::lock_guard lock(mutex_);
  drop_uploads_ = drop;
}

std::optional<std::string> FakeDropbox::content_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(lower_path(path));
  if (found == files_.end()) return std::nullopt;
  return found->second.content;
}

std::optional<std::string> FakeDropbox::rev_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(lower_path(path));
  if (found == files_.end()) return std::nullopt;
  return found->second.rev;
}

std::optional<std::string> FakeDropbox::display_path_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(lower_path(path));
  if (found == files_.end()) return std::nullopt;
  return found->second.display_path;
}

std::map<std::string, std::string> FakeDropbox::files_under(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  // The closing slash keeps a sibling out: "/app" must not match "/app2/x.md". For
  // "/App/Docs/a.md" below "/App" the prefix is 5 long, which leaves "Docs/a.md".
  const std::string prefix = lower_path(folder) + "/";
  std::map<std::string, std::string> files;
  for (const auto& [key, file] : files_) {
    if (key.starts_with(prefix)) files[file.display_path.substr(prefix.size())] = file.content;
  }
  return files;
}

void FakeDropbox::remove_folder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  const std::string key = lower_path(folder);
  // Matches the folder itself and what lies below it, but not a neighbour whose name merely begins
  // the same way. Folder spellings go as well, so a later write sets them anew, whereas deleting a
  // single file through the API leaves them in place.
  const auto below = [&](const std::string& path) { return path == key || path.starts_with(key + "/"); };
  std::erase_if(files_, [&](const auto& entry) { return below(entry.first); });
  std::erase_if(folders_, [&](const auto& entry) { return below(entry.first); });
}

size_t FakeDropbox::file_count() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void FakeDropbox::accept_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
}

void FakeDropbox::set_account_json(std::string json) {
  std::lock_guard lock(mutex_);
  account_json_ = std::move(json);
}

void FakeDropbox::accept_code(const std::string& code, std::string token_answer_json) {
  std::lock_guard lock(mutex_);
  codes_[code] = std::move(token_answer_json);
}

void FakeDropbox::accept_refresh_token(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.insert(refresh_token);
}

// Answers queue per endpoint and are used in the order given. The endpoint must equal the
// request's path exactly; once its queue is empty, requests reach the normal logic again.
void FakeDropbox::script(const std::string& endpoint, Answer answer) {
  std::lock_guard lock(mutex_);
  scripted_[endpoint].push_back(std::move(answer));
}

FakeDropbox::Answer FakeDropbox::rate_limited(uint64_t retry_after_seconds) {
  const nlohmann::json body = {
      {"error_summary", "too_many_requests/.."},
      {"error", {{"reason", {{".tag", "too_many_requests"}}}, {"retry_after", retry_after_seconds}}}};
  return Answer{429, body.dump(), {{"Retry-After", std::to_string(retry_after_seconds)}}};
}

// The source is called while the fake's mutex is held, so it must not call methods of this object
// that lock it, or the request would block on itself.
void FakeDropbox::fail_requests(RequestFaultSource source) {
  std::lock_guard lock(mutex_);
  fault_source_ = std::move(source);
}

void FakeDropbox::truncate_downloads(bool truncate) {
  std::lock_guard lock(mutex_);
  truncate_downloads_ = truncate;
}

std::vector<RecordedRequest> FakeDropbox::requests() const {
  return server_->requests();
}

std::vector<RecordedRequest> FakeDropbox::requests_to(const std::string& endpoint) const {
  auto all = server_->requests();
  std::erase_if(all, [&](const RecordedRequest& request) { return request.path != endpoint; });
  return all;
}

void FakeDropbox::clear_requests() {
  server_->clear_requests();
}

void FakeDropbox::handle(const httplib::Request& request, httplib::Response& response) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and run after its release, so it may call the fake or send
    // requests of its own. What it changes is already visible when this request is worked on.
    hook = request_hook_;
  }
  if (hook) hook(request.path, dropbox_request_path(request));
  RequestFault fault;
  {
    std::lock_guard lock(mutex_);
    fault = fault_source_ ? fault_source_() : RequestFault{};
    // An injected 500 or 429 skips the dispatcher altogether: no file changes, no one-time code is
    // spent and no scripted answer is used up.
    if (fault.kind == RequestFault::Kind::ServerError) {
      answer_error(response, 500, "Internal Server Error");
    } else if (fault.kind == RequestFault::Kind::RateLimited) {
      const Answer limited = rate_limited(static_cast<uint64_t>(fault.retry_after.count()));
      response.status = limited.status;
      for (const auto& [name, value] : limited.headers) response.set_header(name, value);
      response.set_content(limited.body, "application/json");
    } else if (fault.kind != RequestFault::Kind::LateAnswer) {
      // A cut answer comes after finished work: an upload has been stored even though the client
      // does not get the whole reply. Only a late answer is left undone here.
      handle_locked(request, response);
      if (fault.kind == RequestFault::Kind::CutAnswer) cut_answer_short(response);
    }
  }
  // A late answer's work is done after its hold (its revision checked then, as the service
  // does), a lost one's at once; both are held outside the lock, so the rest goes on answering.
  hold_answer(fault);
  // The lock is taken again both for a late request's work, which then sees changes made during
  // the hold, and for the clock offset read by the Date header.
  std::lock_guard lock(mutex_);
  if (fault.kind == RequestFault::Kind::LateAnswer) handle_locked(request, response);
  // Every answer carries the service's time, as the real one does.
  if (!response.has_header("Date")) {
    // Gives the form "Thu, 01 Jan 2026 00:00:00 GMT". A Date already set, for instance by a
    // scripted answer, is kept.
    response.set_header(
        "Date", fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", std::chrono::floor<std::chrono::seconds>(server_now())));
  }
}

// Needs the mutex held by the caller, since it reads and changes the files, tokens and queues
// without locking.
void FakeDropbox::handle_locked(const httplib::Request& request, httplib::Response& response) {
  // Scripted answers come before the method and token checks, so one can be served even to a
  // request that would otherwise get 405 or 401.
  if (auto scripted = scripted_.find(request.path); scripted != scripted_.end() && !scripted->second.empty()) {
    Answer answer = std::move(scripted->second.front());
    scripted->second.pop_front();
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, "application/json");
    return;
  }
  if (request.method != "POST") return answer_error(response, 405, "method not allowed");

  // Handled ahead of the bearer check, because a client comes here to get its first token or to
  // replace one that is refused.
  if (request.path == "/oauth2/token") {
    const std::string grant = request.get_param_value("grant_type");
    if (grant == "authorization_code") {
      const auto found = codes_.find(request.get_param_value("code"));
      if (found == codes_.end()) {
        return dropbox_answer_json(
            response, 400,
            json{{"error", "invalid_grant"}, {"error_description", "code doesn't exist or has expired"}});
      }
      // Parsed only to learn which token to accept. An answer without a string "access_token" is
      // still sent, but it makes no token valid.
      const auto answer = json::parse(found->second, nullptr, false);
      if (answer.is_object() && answer.contains("access_token") && answer["access_token"].is_string()) {
        tokens_.insert(answer["access_token"].get<std::string>());
      }
      // The body is copied before the erase, which invalidates the iterator it is read through.
      const std::string body = found->second;  // sent as configured, even when it is not JSON
      codes_.erase(found);                     // a code is good for one exchange
      response.status = 200;
      response.set_content(body, "application/json");
      return;
    }
    // A refresh token is not used up: the first use gives "refreshed-1", the next "refreshed-2",
    // and the earlier access token stays accepted. An unknown grant type falls through to the same
    // 400 as an unknown refresh token.
    if (grant == "refresh_token" && refresh_tokens_.contains(request.get_param_value("refresh_token"))) {
      const std::string token = fmt::format("refreshed-{}", ++refresh_counter_);
      tokens_.insert(token);
      return dropbox_answer_json(response, 200,
                                 json{{"access_token", token}, {"token_type", "bearer"}, {"expires_in", 14400}});
    }
    return dropbox_answer_json(response, 400,
                               json{{"error", "invalid_grant"}, {"error_description", "refresh token is invalid"}});
  }

  const std::string authorization = request.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so the rest is the token. The prefix test comes first and also
  // covers a missing header, which reads as empty text.
  if (!authorization.starts_with("Bearer ") || !tokens_.contains(authorization.substr(7))) {
    return dropbox_answer_json(
        response, 401,
        json{{"error_summary", "invalid_access_token/.."}, {"error", {{".tag", "invalid_access_token"}}}});
  }

  if (request.path == "/2/users/get_current_account")
    return dropbox_answer_json(response, 200, json::parse(account_json_));

  if (request.path == "/2/files/get_metadata" || request.path == "/2/files/delete_v2") {
    const auto argument = json::parse(request.body, nullptr, false);
    if (argument.is_discarded() || !argument.contains("path"))
      return answer_error(response, 400, "could not decode input as JSON");
    if (!keys_in_byte_order(request.body)) return answer_error(response, 400, kKeyOrderRefusal);
    const std::string key = lower_path(argument["path"].get<std::string>());
    const auto found = files_.find(key);
    if (found == files_.end()) {
      // The two endpoints name a missing file differently: deleting gives
      // "path_lookup/not_found/..", reading metadata gives "path/not_found/..".
      return answer_conflict(response, request.path == "/2/files/delete_v2" ? "path_lookup" : "path", "not_found");
    }
    if (request.path == "/2/files/delete_v2") {
      // With a parent revision, the file goes only if it is still at the one the caller saw. If
      // the caller read "1a2b3c001" and a write since made it "1a2b3c002", the answer is a
      // conflict and the file stays. Without that key the delete is unconditional.
      if (argument.contains("parent_rev") && argument["parent_rev"] != found->second.rev) {
        return answer_conflict(response, "path_write", "conflict");
      }
      files_.erase(found);
      return dropbox_answer_json(response, 200, json{{"metadata", {{".tag", "file"}}}});
    }
    return dropbox_answer_json(response, 200, file_metadata(key, found->second));
  }

  if (request.path == "/2/files/list_folder" || request.path == "/2/files/list_folder/continue") {
    const auto argument = json::parse(request.body, nullptr, false);
    if (argument.is_discarded()) return answer_error(response, 400, "could not decode input as JSON");
    // One page per call, two entries at most, so the cursor is followed; the cursor is
    // "{folder}|{offset}".
    std::string folder;
    size_t offset = 0;
    if (request.path == "/2/files/list_folder") {
      folder = lower_path(argument.value("path", ""));
    } else {
      const std::string cursor = argument.value("cursor", "");
      // The last bar is the separator, since a folder's name may hold one itself: "/a|b|2" is
      // folder "/a|b" at offset 2.
      const auto bar = cursor.rfind('|');
      if (bar == std::string::npos) return answer_conflict(response, "reset", "reset");
      folder = cursor.substr(0, bar);
      offset = std::stoul(cursor.substr(bar + 1));
    }
    // The listing is rebuilt on each call, with no state kept between pages but the cursor. The
    // map's key order gives pages a fixed sequence as long as no file is added or removed, and
    // files at every depth are included.
    std::vector<std::string> keys;
    for (const auto& [key, file] : files_) {
      if (key.starts_with(folder + "/")) keys.push_back(key);
    }
    // Only a listing from the start can be not found. If the files vanish between pages, the
    // continuation gets an empty last page instead.
    if (keys.empty() && offset == 0) return answer_conflict(response, "path", "not_found");
    json entries = json::array();
    constexpr size_t kPage = 2;
    for (size_t index = offset; index < keys.size() && index < offset + kPage; ++index) {
      entries.push_back(file_metadata(keys[index], files_.at(keys[index])));
    }
    // With three files, the first page holds two and returns offset 2, and 2 < 3 means more. The
    // second holds one and returns offset 4, and 4 < 3 is false, so the client stops.
    const bool more = offset + kPage < keys.size();
    return dropbox_answer_json(
        response, 200,
        json{{"entries", entries}, {"cursor", fmt::format("{}|{}", folder, offset + kPage)}, {"has_more", more}});
  }

  if (request.path == "/2/files/upload" || request.path == "/2/files/download") {
    std::string refusal;
    const auto argument = parse_api_arg(request, refusal);
    if (!argument) return answer_error(response, 400, refusal);
    const std::string display = (*argument)["path"].get<std::string>();
    const std::string key = lower_path(display);
    if (request.path == "/2/files/download") {
      const std::string content_type = request.get_header_value("Content-Type");
      if (content_type.starts_with("application/x-www-form-urlencoded")) {
        return answer_error(response, 400, "Bad HTTP \"Content-Type\" header: \"application/x-www-form-urlencoded\"");
      }
      const auto found = files_.find(key);
      if (found == files_.end()) return answer_conflict(response, "path", "not_found");
      const File& file = found->second;
      // The last argument makes the dump escape non-ASCII letters, so a name such as
      // "Überblick.md" travels in the header as ASCII only.
      response.set_header("Dropbox-API-Result", file_metadata(key, file).dump(-1, ' ', true));
      if (truncate_downloads_) {
        const std::string half = file.content.substr(0, file.content.size() / 2);
        // The full length is announced but only half is written before the provider gives up: for
        // 10 bytes the client is promised 10 and gets 5. The half is captured by value because the
        // provider runs after this function has returned and the lock is gone.
        response.set_content_provider(file.content.size(), "application/octet-stream",
                                      [half](size_t, size_t, httplib::DataSink& sink) {
                                        sink.write(half.data(), half.size());
                                        return false;
                                      });
        return;
      }
      response.status = 200;
      response.set_content(file.content, "application/octet-stream");
      return;
    }
    const json& mode = (*argument)["mode"];
    const auto found = files_.find(key);
    // A mode given as a plain string such as "overwrite" leaves the tag empty, so neither check
    // below applies and the file is written whatever is there.
    const std::string tag = mode.is_object() ? mode.value(".tag", "") : std::string();
    if (tag == "update") {
      // A missing file counts as a conflict too: an update promises that a certain revision is
      // still in place, and a deleted file has none.
      if (found == files_.end() || found->second.rev != mode.value("update", "")) {
        return answer_conflict(response, "path", "conflict");
      }
    }
    // "add" without autorename writes only where nothing is.
    if (tag == "add" && found != files_.end()) return answer_conflict(response, "path", "conflict");
    // Placed after the mode checks, so a conflicting upload is still refused while writes are
    // being lost.
    if (drop_uploads_) {
      // Success, describing what the file held before (nothing kept of the new bytes).
      if (found != files_.end()) return dropbox_answer_json(response, 200, file_metadata(key, found->second));
      // The metadata describes an empty file under a fresh revision, yet nothing is stored, so
      // asking for the same path afterwards gives not found.
      return dropbox_answer_json(response, 200, file_metadata(key, File{display, "", new_rev(), server_time_now()}));
    }
    const std::string rev = new_rev();
    // A file written again under another spelling of its name keeps the first one.
    files_[key] = File{found == files_.end() ? display_for_new(display) : found->second.display_path, request.body, rev,
                       server_time_now()};
    // Read back from the map after the write, so revision, size and content hash are those of the
    // stored bytes and the client can compare them with what it sent.
    return dropbox_answer_json(response, 200, file_metadata(key, files_.at(key)));
  }
  // Reached only with an accepted token; without one, an unknown path gets 401 like the known
  // ones.
  answer_error(response, 404, "unknown endpoint");
}

}  // namespace mq::testing
