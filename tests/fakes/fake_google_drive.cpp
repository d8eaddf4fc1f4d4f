#include "fakes/fake_google_drive.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>

#include "support/counted_task_queue.h"

namespace mq::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";

// One search the store may send. Anything else is a query this fake does not understand.
struct ParsedQuery {
  std::optional<std::string> parent;
  // One name, or several ("(name = 'a' or name = 'b')").
  std::vector<std::string> names;
  std::string mime_type;
  bool mime_equal = true;
  bool any_child = false;
};

class QueryCursor {
 public:
  explicit QueryCursor(std::string_view text) : text_(text) {}

  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // A single-quoted literal: "\\" is a backslash, "\'" a quote; any other escape is refused.
  std::optional<std::string> literal() {
    if (!take("'")) return std::nullopt;
    std::string value;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\'') return value;
      if (c == '\\') {
        if (at_ >= text_.size()) return std::nullopt;
        const char escaped = text_[at_++];
        if (escaped != '\\' && escaped != '\'') return std::nullopt;
        value += escaped;
      } else {
        value += c;
      }
    }
    return std::nullopt;
  }
  [[nodiscard]] bool at_end() const { return at_ == text_.size(); }
  [[nodiscard]] bool starts_with_literal() const { return at_ < text_.size() && text_[at_] == '\''; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

std::optional<ParsedQuery> parse_query(std::string_view text) {
  QueryCursor cursor(text);
  ParsedQuery query;
  if (cursor.starts_with_literal()) {
    query.parent = cursor.literal();
    if (!query.parent || !cursor.take(" in parents and ")) return std::nullopt;
    // Everything in the folder.
    if (cursor.take("trashed = false")) {
      if (!cursor.at_end()) return std::nullopt;
      query.any_child = true;
      return query;
    }
  }
  const bool several = cursor.take("(");
  do {
    if (!cursor.take("name = ")) return std::nullopt;
    auto name = cursor.literal();
    if (!name) return std::nullopt;
    query.names.push_back(std::move(*name));
  } while (several && cursor.take(" or "));
  if ((several && !cursor.take(")")) || !cursor.take(" and mimeType ")) return std::nullopt;
  if (cursor.take("!= ")) {
    query.mime_equal = false;
  } else if (!cursor.take("= ")) {
    return std::nullopt;
  }
  auto mime = cursor.literal();
  if (!mime || !cursor.take(" and trashed = false") || !cursor.at_end()) return std::nullopt;
  query.mime_type = std::move(*mime);
  return query;
}

bool matches(const FakeGoogleDrive::Item& item, const ParsedQuery& query) {
  if (item.trashed) return false;
  if (query.any_child) {
    return std::find(item.parents.begin(), item.parents.end(), *query.parent) != item.parents.end();
  }
  if (std::find(query.names.begin(), query.names.end(), item.name) == query.names.end()) return false;
  if ((item.mime_type == query.mime_type) != query.mime_equal) return false;
  if (!query.parent) return true;
  return std::find(item.parents.begin(), item.parents.end(), *query.parent) != item.parents.end();
}

std::string md5_of(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Json item_json(const FakeGoogleDrive::Item& item) {
  Json json = {{"kind", "drive#file"}, {"id", item.id}, {"name", item.name}, {"mimeType", item.mime_type}};
  json["parents"] = item.parents;
  json["createdTime"] = item.created_time;
  json["modifiedTime"] = item.modified_time.empty() ? item.created_time : item.modified_time;
  json["trashed"] = item.trashed;
  json["version"] = std::to_string(item.version);
  if (item.head_revision_id) {
    json["headRevisionId"] = *item.head_revision_id;
    json["size"] = std::to_string(item.content.size());
    json["md5Checksum"] = md5_of(item.content);
  }
  return json;
}

void drive_answer_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void answer_error(httplib::Response& response, int status, std::string_view reason, std::string_view message) {
  drive_answer_json(response, status,
                    {{"error", {{"code", status}, {"message", message}, {"errors", {{{"reason", reason}}}}}}});
}

std::multimap<std::string, std::string> form_fields(const std::string& body) {
  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t equals = pair.find('=');
    const std::string name = httplib::detail::decode_url(pair.substr(0, equals), true);
    const std::string value =
        equals == std::string::npos ? std::string() : httplib::detail::decode_url(pair.substr(equals + 1), true);
    fields.emplace(name, value);
    if (end == body.size()) break;
    start = end + 1;
  }
  return fields;
}

std::string first_of(const std::multimap<std::string, std::string>& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

}  // namespace

std::string FakeGoogleDrive::LoggedRequest::param(const std::string& name) const {
  return first_of(params, name);
}

std::string FakeGoogleDrive::LoggedRequest::header(const std::string& name) const {
  // Header names compare without regard to case.
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

FakeGoogleDrive::FakeGoogleDrive()
    : activity_(std::make_shared<ServerActivity>()), server_(std::make_unique<httplib::Server>()) {
  install_routes();
  count_connections(*server_, activity_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bound before the thread starts, so connections queue until it accepts them.
}

FakeGoogleDrive::~FakeGoogleDrive() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool FakeGoogleDrive::idle() const {
  return activity_->idle();
}

std::string FakeGoogleDrive::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::string FakeGoogleDrive::new_id(std::string_view prefix) {
  return fmt::format("{}-{}", prefix, ++counter_);
}

// The wall clock, as the service stamps items, each strictly later than the one before so the
// text order is the creation order.
std::string FakeGoogleDrive::next_created_time() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch() + clock_offset_)
                       .count();
  last_created_ms_ = std::max(now, last_created_ms_ + 1);
  const std::chrono::sys_seconds at{std::chrono::seconds(last_created_ms_ / 1000)};
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", at, last_created_ms_ % 1000);
}

std::string FakeGoogleDrive::add_folder(const std::string& name, const std::string& parent,
                                        std::optional<std::string> created_time) {
  std::lock_guard lock(mutex_);
  Item item{new_id("folder"), name, std::string(kFolderType), {parent}, {}, {}, {}, false, 1, std::nullopt, 0, 0, {}};
  item.created_time = created_time ? *created_time : next_created_time();
  items_[item.id] = item;
  return item.id;
}

std::string FakeGoogleDrive::add_file(const std::string& name, const std::string& parent, const std::string& content,
                                      std::optional<std::string> created_time) {
  std::lock_guard lock(mutex_);
  Item item{new_id("file"), name, "text/plain", {parent}, {}, {}, content, false, 1, std::nullopt, 0, 0, {}};
  item.created_time = created_time ? *created_time : next_created_time();
  item.head_revision_id = fmt::format("rev-{}", ++counter_);
  item.unsearchable_for = lag_for(search_lag_, item.name);
  items_[item.id] = item;
  return item.id;
}

void FakeGoogleDrive::set_clock_offset(std::chrono::milliseconds offset) {
  std::lock_guard lock(mutex_);
  clock_offset_ = offset;
}

void FakeGoogleDrive::trash(const std::string& id) {
  std::lock_guard lock(mutex_);
  items_.at(id).trashed = true;
}

void FakeGoogleDrive::set_modified_time(const std::string& id, const std::string& modified_time) {
  std::lock_guard lock(mutex_);
  items_.at(id).modified_time = modified_time;
}

std::optional<FakeGoogleDrive::Item> FakeGoogleDrive::item(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(id);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::vector<FakeGoogleDrive::Item> FakeGoogleDrive::children(const std::string& parent, const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Item> found;
  for (const auto& [id, item] : items_) {
    if (!item.trashed && item.name == name &&
        std::find(item.parents.begin(), item.parents.end(), parent) != item.parents.end()) {
      found.push_back(item);
    }
  }
  return found;
}

std::optional<FakeGoogleDrive::Item> FakeGoogleDrive::at_path(const std::string& parent,
                                                              const std::string& path) const {
  std::string current = parent;
  std::optional<Item> found;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const auto matches = children(current, path.substr(start, slash - start));
    if (matches.empty()) return std::nullopt;
    found = matches.front();
    current = found->id;
    start = slash + 1;
  }
  return found;
}

std::map<std::string, std::string> FakeGoogleDrive::files_below(const std::string& parent) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::string, std::string>> folders = {{parent, ""}};
  for (size_t index = 0; index < folders.size(); ++index) {
    const auto [folder, prefix] = folders[index];
    // Of several items of one name, the one a search ranks first: the earliest created.
    std::map<std::string, const Item*> first_of_name;
    for (const auto& [id, item] : items_) {
      if (item.trashed || std::find(item.parents.begin(), item.parents.end(), folder) == item.parents.end()) continue;
      const Item*& first = first_of_name[item.name];
      if (first == nullptr || std::tie(item.created_time, item.id) < std::tie(first->created_time, first->id)) {
        first = &item;
      }
    }
    for (const auto& [name, item] : first_of_name) {
      if (item->mime_type == kFolderType) {
        folders.emplace_back(item->id, prefix + name + "/");
      } else {
        files[prefix + name] = item->content;
      }
    }
  }
  return files;
}

size_t FakeGoogleDrive::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void FakeGoogleDrive::accept_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
}

void FakeGoogleDrive::revoke_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}

void FakeGoogleDrive::set_user(std::optional<std::string> display_name, std::optional<std::string> email) {
  std::lock_guard lock(mutex_);
  has_user_ = display_name || email;
  display_name_ = std::move(display_name);
  email_ = std::move(email);
}

void FakeGoogleDrive::script_token_answers(std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  token_answers_.assign(answers.begin(), answers.end());
}

void FakeGoogleDrive::script_answers(const std::string& method, const std::string& path_prefix,
                                     std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(Script{method, path_prefix, {answers.begin(), answers.end()}});
}

std::vector<FakeGoogleDrive::LoggedRequest> FakeGoogleDrive::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t FakeGoogleDrive::count(const std::string& method, const std::string& path_prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& request) {
    return (method.empty() || request.method == method) && request.path.starts_with(path_prefix);
  }));
}

void FakeGoogleDrive::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

namespace {

FakeGoogleDrive::LoggedRequest logged_as(const httplib::Request& request) {
  FakeGoogleDrive::LoggedRequest entry{request.method, request.path, {}, {}, request.body, request.target};
  for (const auto& [key, value] : request.params) entry.params.emplace(key, value);
  for (const auto& [key, value] : request.headers) entry.headers.emplace(key, value);
  return entry;
}

}  // namespace

void FakeGoogleDrive::log(const httplib::Request& request) {
  log_.push_back(logged_as(request));
}

std::shared_ptr<AnswerGate> FakeGoogleDrive::hold_next(std::optional<std::pair<std::string, RequestFault>>& slot,
                                                       const std::string& name, std::chrono::milliseconds at_most) {
  auto gate = std::make_shared<AnswerGate>();
  std::lock_guard lock(mutex_);
  slot.emplace(name, RequestFault{RequestFault::Kind::LateAnswer, std::chrono::seconds(1), at_most, gate});
  return gate;
}

std::shared_ptr<AnswerGate> FakeGoogleDrive::hold_next_upload_of(const std::string& name,
                                                                 std::chrono::milliseconds at_most) {
  return hold_next(held_upload_, name, at_most);
}

std::shared_ptr<AnswerGate> FakeGoogleDrive::hold_next_deletion_of(const std::string& name,
                                                                   std::chrono::milliseconds at_most) {
  return hold_next(held_deletion_, name, at_most);
}

void FakeGoogleDrive::hold_no_more_writes() {
  std::lock_guard lock(mutex_);
  held_upload_.reset();
  held_deletion_.reset();
}

FakeGoogleDrive::NameFilter FakeGoogleDrive::named(std::string name) {
  return [name = std::move(name)](const std::string& candidate) { return candidate == name; };
}

void FakeGoogleDrive::lag_searches(NameFilter names, size_t searches) {
  std::lock_guard lock(mutex_);
  search_lag_ = {std::move(names), searches};
}

void FakeGoogleDrive::lag_downloads(NameFilter names, size_t downloads) {
  std::lock_guard lock(mutex_);
  download_lag_ = {std::move(names), downloads};
}

void FakeGoogleDrive::catch_up_reads() {
  std::lock_guard lock(mutex_);
  search_lag_ = {};
  download_lag_ = {};
  for (auto& [id, item] : items_) {
    item.unsearchable_for = 0;
    item.stale_downloads = 0;
  }
}

size_t FakeGoogleDrive::lag_for(const std::pair<NameFilter, size_t>& lag, const std::string& name) {
  return lag.first && lag.first(name) ? lag.second : 0;
}

std::vector<FakeGoogleDrive::LateLanding> FakeGoogleDrive::late_landings() const {
  std::lock_guard lock(mutex_);
  return late_landings_;
}

FakeGoogleDrive::ScriptedAnswer FakeGoogleDrive::rate_limited(const std::string& retry_after) {
  const Json body = {{"error",
                      {{"code", 429},
                       {"message", "Rate Limit Exceeded"},
                       {"errors", Json::array({{{"message", "Rate Limit Exceeded"},
                                                {"domain", "usageLimits"},
                                                {"reason", "rateLimitExceeded"}}})},
                       {"status", "RESOURCE_EXHAUSTED"}}}};
  return ScriptedAnswer{429, body.dump(), {{"Retry-After", retry_after}}};
}

void FakeGoogleDrive::fail_requests(RequestFaultSource source) {
  std::lock_guard lock(mutex_);
  fault_source_ = std::move(source);
}

RequestFault FakeGoogleDrive::answer_fault(const httplib::Request& request, httplib::Response& response) {
  const auto take_held = [&](std::optional<std::pair<std::string, RequestFault>>& held) -> std::optional<RequestFault> {
    if (!held || request.matches.size() <= 1) return std::nullopt;
    const auto item = items_.find(request.matches[1].str());
    if (item == items_.end() || item->second.name != held->first) return std::nullopt;
    RequestFault fault = std::move(held->second);
    held.reset();
    return fault;
  };
  if (request.method == "PATCH" && request.path.starts_with("/upload/")) {
    if (auto held = take_held(held_upload_)) return std::move(*held);
  }
  if (request.method == "DELETE") {
    if (auto held = take_held(held_deletion_)) return std::move(*held);
  }
  const RequestFault fault = fault_source_ ? fault_source_() : RequestFault{};
  if (fault.kind == RequestFault::Kind::ServerError) {
    answer_error(response, 500, "backendError", "Backend Error");
  } else if (fault.kind == RequestFault::Kind::RateLimited) {
    const ScriptedAnswer limited = rate_limited(std::to_string(fault.retry_after.count()));
    response.status = limited.status;
    for (const auto& [name, value] : limited.headers) response.set_header(name, value);
    response.set_content(limited.body, "application/json");
  }
  return fault;
}

bool FakeGoogleDrive::answer_scripted(const httplib::Request& request, httplib::Response& response) {
  for (auto& script : scripts_) {
    if (script.answers.empty() || script.method != request.method || !request.path.starts_with(script.path_prefix)) {
      continue;
    }
    const ScriptedAnswer answer = script.answers.front();
    script.answers.pop_front();
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, "application/json");
    return true;
  }
  return false;
}

bool FakeGoogleDrive::authorised(const httplib::Request& request, httplib::Response& response) const {
  const std::string authorization = request.get_header_value("Authorization");
  if (authorization.starts_with("Bearer ") && tokens_.contains(authorization.substr(7))) return true;
  answer_error(response, 401, "authError", "Request had invalid authentication credentials.");
  return false;
}

void FakeGoogleDrive::on_request(std::function<void(const std::string&, const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  request_hook_ = std::move(hook);
}

void FakeGoogleDrive::drop_uploads(bool drop) {
  std::lock_guard lock(mutex_);
  drop_uploads_ = drop;
}

void FakeGoogleDrive::install_routes() {
  // Every route runs the test's hook, logs, then answers a scripted failure if one is due, then
  // does its work, all under the one lock so a test sees a consistent Drive.
  // A late answer is held outside the lock, so the rest of the Drive goes on answering, and its
  // work is done after the hold; a lost one does its work at once and holds only its answer.
  auto route = [this](void (FakeGoogleDrive::*handler)(const httplib::Request&, httplib::Response&), bool needs_token) {
    return [this, handler, needs_token](const httplib::Request& request, httplib::Response& response) {
      std::function<void(const std::string&, const std::string&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = request_hook_;
      }
      if (hook) hook(request.method, request.path);
      RequestFault fault;
      {
        std::lock_guard lock(mutex_);
        log(request);
        if (answer_scripted(request, response)) return;
        fault = answer_fault(request, response);
        if (fault.kind == RequestFault::Kind::ServerError || fault.kind == RequestFault::Kind::RateLimited) return;
        if (needs_token && !authorised(request, response)) return;
        if (fault.kind == RequestFault::Kind::LateAnswer) {
          // The service takes the request's precondition as it arrives and carries the upload out
          // later: it does not check it again.
          if (!if_match_holds(request, response)) return;
        } else {
          (this->*handler)(request, response);
          if (fault.kind == RequestFault::Kind::CutAnswer) cut_answer_short(response);
        }
      }
      hold_answer(fault);
      if (fault.kind != RequestFault::Kind::LateAnswer) return;
      std::lock_guard lock(mutex_);
      preconditions_checked_ = true;
      (this->*handler)(request, response);
      preconditions_checked_ = false;
      late_landings_.push_back({logged_as(request), log_.size()});
    };
  };
  server_->Get("/drive/v3/about", route(&FakeGoogleDrive::handle_about, true));
  server_->Get("/drive/v3/files", route(&FakeGoogleDrive::handle_list, true));
  server_->Post("/drive/v3/files", route(&FakeGoogleDrive::handle_create, true));
  server_->Post("/upload/drive/v3/files", route(&FakeGoogleDrive::handle_create_with_content, true));
  server_->Get(R"(/drive/v3/files/([^/]+))", route(&FakeGoogleDrive::handle_get, true));
  server_->Delete(R"(/drive/v3/files/([^/]+))", route(&FakeGoogleDrive::handle_delete, true));
  server_->Patch(R"(/upload/drive/v3/files/([^/]+))", route(&FakeGoogleDrive::handle_upload, true));
  server_->Patch(R"(/drive/v3/files/([^/]+))", route(&FakeGoogleDrive::handle_update, true));
  server_->Post("/token", route(&FakeGoogleDrive::handle_token, false));
}

void FakeGoogleDrive::handle_about(const httplib::Request&, httplib::Response& response) {
  Json body = Json::object();
  if (has_user_) {
    Json user = {{"kind", "drive#user"}};
    if (display_name_) user["displayName"] = *display_name_;
    if (email_) user["emailAddress"] = *email_;
    body["user"] = user;
  }
  body["storageQuota"] = {{"limit", "16106127360"}, {"usage", "1024"}};
  drive_answer_json(response, 200, body);
}

void FakeGoogleDrive::handle_list(const httplib::Request& request, httplib::Response& response) {
  const std::string order = request.get_param_value("orderBy");
  if (!order.empty() && order != "createdTime asc") {
    answer_error(response, 400, "invalidParameter", "Invalid orderBy");
    return;
  }
  const auto query = parse_query(request.get_param_value("q"));
  if (!query) {
    answer_error(response, 400, "invalid", "Invalid Value");
    return;
  }
  std::vector<const Item*> found;
  for (auto& [id, item] : items_) {
    if (!matches(item, *query)) continue;
    // Not in the search index yet; a folder's listing already shows it.
    if (!query->any_child && item.unsearchable_for > 0) {
      --item.unsearchable_for;
      continue;
    }
    found.push_back(&item);
  }
  if (!order.empty()) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Item* a, const Item* b) { return a->created_time < b->created_time; });
  }
  size_t page_size = 100;
  if (request.has_param("pageSize")) page_size = std::stoul(request.get_param_value("pageSize"));
  // Folder listings come a few at a time, so the page token is followed.
  if (query->any_child) page_size = std::min<size_t>(page_size, 2);
  size_t offset = 0;
  if (request.has_param("pageToken")) offset = std::stoul(request.get_param_value("pageToken"));
  Json files = Json::array();
  for (size_t index = offset; index < found.size() && index < offset + page_size; ++index) {
    files.push_back(item_json(*found[index]));
  }
  Json body = {{"kind", "drive#fileList"}, {"files", files}};
  if (found.size() > offset + page_size) body["nextPageToken"] = std::to_string(offset + page_size);
  drive_answer_json(response, 200, body);
}

void FakeGoogleDrive::handle_create(const httplib::Request& request, httplib::Response& response) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    answer_error(response, 400, "required", "Invalid file metadata");
    return;
  }
  Item item;
  item.name = body["name"].get<std::string>();
  item.mime_type = body.value("mimeType", std::string("application/octet-stream"));
  item.parents =
      body.contains("parents") ? body["parents"].get<std::vector<std::string>>() : std::vector<std::string>{"root"};
  for (const auto& parent : item.parents) {
    if (parent != "root" && !items_.contains(parent)) {
      answer_error(response, 404, "notFound", "File not found: " + parent);
      return;
    }
  }
  const bool folder = item.mime_type == kFolderType;
  item.id = new_id(folder ? "folder" : "file");
  item.created_time = next_created_time();
  if (!folder) item.head_revision_id = fmt::format("rev-{}", ++counter_);
  item.unsearchable_for = lag_for(search_lag_, item.name);
  items_[item.id] = item;
  drive_answer_json(response, 200, item_json(item));
}

void FakeGoogleDrive::handle_get(const httplib::Request& request, httplib::Response& response) {
  const auto found = items_.find(request.matches[1].str());
  if (found == items_.end()) {
    answer_error(response, 404, "notFound", "File not found: " + request.matches[1].str());
    return;
  }
  if (request.get_param_value("alt") == "media") {
    Item& item = found->second;
    const bool stale = item.stale_downloads > 0;
    if (stale) --item.stale_downloads;
    response.status = 200;
    response.set_content(stale ? item.previous_content : item.content, "application/octet-stream");
    return;
  }
  drive_answer_json(response, 200, item_json(found->second));
}

void FakeGoogleDrive::handle_upload(const httplib::Request& request, httplib::Response& response) {
  const auto found = items_.find(request.matches[1].str());
  if (request.get_param_value("uploadType") != "media") {
    answer_error(response, 400, "badRequest", "Unsupported upload type");
    return;
  }
  if (found == items_.end()) {
    answer_error(response, 404, "notFound", "File not found: " + request.matches[1].str());
    return;
  }
  Item& item = found->second;
  if (!preconditions_checked_ && !if_match_holds(request, response)) return;
  if (drop_uploads_) {
    drive_answer_json(response, 200, item_json(item));
    return;
  }
  if (const size_t lag = lag_for(download_lag_, item.name); lag > 0) {
    item.previous_content = item.content;
    item.stale_downloads = lag;
  }
  item.content = request.body;
  item.modified_time = next_created_time();
  item.version += 1;
  item.head_revision_id = fmt::format("rev-{}", ++counter_);
  drive_answer_json(response, 200, item_json(item));
}

bool FakeGoogleDrive::if_match_holds(const httplib::Request& request, httplib::Response& response) const {
  if (!request.has_header("If-Match") || request.matches.size() < 2) return true;
  const auto found = items_.find(request.matches[1].str());
  if (found == items_.end()) return true;  // the handler answers 404
  if (request.get_header_value("If-Match") == fmt::format("\"{}\"", found->second.head_revision_id.value_or(""))) {
    return true;
  }
  answer_error(response, 412, "conditionNotMet", "Precondition Failed");
  return false;
}

// A multipart upload ("uploadType=multipart"): the file's metadata as JSON, then its bytes, each
// a part of a "multipart/related" body.
void FakeGoogleDrive::handle_create_with_content(const httplib::Request& request, httplib::Response& response) {
  const std::string type = request.get_header_value("Content-Type");
  const std::string marker = "boundary=";
  const size_t at = type.find(marker);
  if (request.get_param_value("uploadType") != "multipart" || !type.starts_with("multipart/related") ||
      at == std::string::npos) {
    answer_error(response, 400, "badRequest", "Unsupported upload type");
    return;
  }
  const std::string delimiter = "--" + type.substr(at + marker.size());
  // Each part: its headers, a blank line, its body, then CRLF and the next delimiter.
  std::vector<std::string> parts;
  size_t from = request.body.find(delimiter);
  while (from != std::string::npos) {
    from += delimiter.size();
    if (request.body.compare(from, 2, "--") == 0) break;
    const size_t next = request.body.find("\r\n" + delimiter, from);
    const size_t blank = request.body.find("\r\n\r\n", from);
    if (next == std::string::npos || blank == std::string::npos || blank > next) break;
    parts.push_back(request.body.substr(blank + 4, next - blank - 4));
    from = next + 2;
  }
  const Json metadata = parts.size() == 2 ? Json::parse(parts[0], nullptr, false) : Json();
  if (!metadata.is_object() || !metadata.contains("name") || !metadata["name"].is_string()) {
    answer_error(response, 400, "badRequest", "Malformed multipart body");
    return;
  }
  Item item;
  item.name = metadata["name"].get<std::string>();
  item.mime_type = metadata.value("mimeType", std::string("application/octet-stream"));
  item.parents = metadata.contains("parents") ? metadata["parents"].get<std::vector<std::string>>()
                                              : std::vector<std::string>{"root"};
  for (const auto& parent : item.parents) {
    if (parent != "root" && !items_.contains(parent)) {
      answer_error(response, 404, "notFound", "File not found: " + parent);
      return;
    }
  }
  item.id = new_id("file");
  item.created_time = next_created_time();
  item.content = parts[1];
  item.head_revision_id = fmt::format("rev-{}", ++counter_);
  item.unsearchable_for = lag_for(search_lag_, item.name);
  items_[item.id] = item;
  drive_answer_json(response, 200, item_json(item));
}

// A metadata change: only moves between folders ("addParents", "removeParents", each a
// comma-separated list of ids) are known.
void FakeGoogleDrive::handle_update(const httplib::Request& request, httplib::Response& response) {
  const auto found = items_.find(request.matches[1].str());
  if (found == items_.end()) {
    answer_error(response, 404, "notFound", "File not found: " + request.matches[1].str());
    return;
  }
  const auto ids = [](const std::string& list) {
    std::vector<std::string> split;
    for (size_t start = 0; start < list.size();) {
      const size_t comma = std::min(list.find(',', start), list.size());
      if (comma > start) split.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
    return split;
  };
  const auto added = ids(request.get_param_value("addParents"));
  for (const auto& parent : added) {
    if (parent != "root" && !items_.contains(parent)) {
      answer_error(response, 404, "notFound", "File not found: " + parent);
      return;
    }
  }
  Item& item = found->second;
  for (const auto& parent : ids(request.get_param_value("removeParents"))) std::erase(item.parents, parent);
  for (const auto& parent : added) {
    if (std::find(item.parents.begin(), item.parents.end(), parent) == item.parents.end())
      item.parents.push_back(parent);
  }
  drive_answer_json(response, 200, item_json(item));
}

void FakeGoogleDrive::handle_delete(const httplib::Request& request, httplib::Response& response) {
  const std::string id = request.matches[1].str();
  if (!items_.contains(id)) {
    answer_error(response, 404, "notFound", "File not found: " + id);
    return;
  }
  // Deleting a folder deletes what lies inside it.
  std::vector<std::string> doomed = {id};
  for (size_t index = 0; index < doomed.size(); ++index) {
    for (const auto& [child_id, child] : items_) {
      if (std::find(child.parents.begin(), child.parents.end(), doomed[index]) != child.parents.end()) {
        doomed.push_back(child_id);
      }
    }
  }
  for (const auto& gone : doomed) items_.erase(gone);
  response.status = 204;
}

void FakeGoogleDrive::handle_token(const httplib::Request& request, httplib::Response& response) {
  if (!token_answers_.empty()) {
    const ScriptedAnswer answer = token_answers_.front();
    token_answers_.pop_front();
    response.status = answer.status;
    response.set_content(answer.body, "application/json");
    return;
  }
  const auto fields = form_fields(request.body);
  const std::string grant = first_of(fields, "grant_type");
  if (grant != "refresh_token" && grant != "authorization_code") {
    drive_answer_json(response, 400, {{"error", "unsupported_grant_type"}});
    return;
  }
  const uint64_t serial = ++token_counter_;
  const std::string access = fmt::format("access-{}", serial);
  tokens_.insert(access);
  Json body = {{"access_token", access},
               {"expires_in", 3599},
               {"scope", "https://www.googleapis.com/auth/drive.file"},
               {"token_type", "Bearer"}};
  if (grant == "authorization_code") body["refresh_token"] = fmt::format("refresh-{}", serial);
  drive_answer_json(response, 200, body);
}

}  // namespace mq::testing
