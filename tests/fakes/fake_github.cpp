#include "fakes/fake_github.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <regex>
#include <sstream>

#include "core/util/base64.h"
#include "core/util/unicode.h"

namespace mq::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kCommitSignature = "Fake Author <fake@example.com> 1700000000 +0000";

std::string raw_sha1(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string hex(std::string_view raw) {
  std::string out;
  for (const char c : raw) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The id git gives an object: SHA-1 over "{type} {size}\0{body}".
std::string object_id(std::string_view type, std::string_view body) {
  return hex(raw_sha1(fmt::format("{} {}", type, body.size()) + std::string(1, '\0') + std::string(body)));
}

// Base64 with a line break after every 60 characters, as GitHub sends blob content.
std::string wrapped_base64(std::string_view bytes) {
  const std::string flat = util::base64_encode(bytes);
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 60) out += flat.substr(i, 60) + "\n";
  return out;
}

std::string message_body(std::string_view message) {
  return Json{{"message", message}, {"documentation_url", "https://docs.github.com/rest"}}.dump();
}

bool is_hex_sha(std::string_view text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

FakeGitHub::FakeGitHub()
    : tokens_{std::string(kToken)},
      refresh_answer_{200, R"({"access_token":"gho_refreshed","token_type":"bearer","expires_in":28800,)"
                           R"("refresh_token":"ghr_next","scope":"repo"})"},
      server_([this](const httplib::Request& request, httplib::Response& response) { handle(request, response); }) {}

void FakeGitHub::add_token(std::string token) {
  const std::lock_guard lock(mutex_);
  tokens_.insert(std::move(token));
}

void FakeGitHub::add_repository(std::string_view owner, std::string_view name) {
  add_repository(owner, name, Permissions{});
}

void FakeGitHub::add_repository(std::string_view owner, std::string_view name, Permissions permissions) {
  const std::lock_guard lock(mutex_);
  Repository repo;
  repo.id = next_repo_id_++;
  repo.owner = owner;
  repo.name = name;
  repo.permissions = permissions;
  repositories_[fmt::format("{}/{}", owner, name)] = std::move(repo);
}

std::string FakeGitHub::seed_commit(std::string_view owner, std::string_view name,
                                    const std::map<std::string, std::string>& files, std::string_view message) {
  const std::lock_guard lock(mutex_);
  Repository* repo = find_repository(owner, name);
  if (repo == nullptr) return {};
  std::map<std::string, std::string> flat;
  for (const auto& [path, content] : files) flat[path] = store_blob(*repo, content);
  Commit commit{store_tree(*repo, flat), {}, std::string(message)};
  if (const auto found = repo->refs.find("heads/main"); found != repo->refs.end()) commit.parents = {found->second};
  const std::string sha = store_commit(*repo, std::move(commit));
  repo->refs["heads/main"] = sha;
  return sha;
}

std::string FakeGitHub::seed_commit_on_branch(std::string_view owner, std::string_view name, std::string_view branch,
                                              const std::map<std::string, std::string>& files) {
  const std::lock_guard lock(mutex_);
  Repository* repo = find_repository(owner, name);
  if (repo == nullptr) return {};
  std::map<std::string, std::string> flat;
  for (const auto& [path, content] : files) flat[path] = store_blob(*repo, content);
  const std::string sha = store_commit(*repo, Commit{store_tree(*repo, flat), {}, "Seed"});
  repo->refs[fmt::format("heads/{}", branch)] = sha;
  return sha;
}

void FakeGitHub::race_next_update(std::string_view owner, std::string_view name,
                                  std::map<std::string, std::optional<std::string>> files) {
  const std::lock_guard lock(mutex_);
  races_[fmt::format("{}/{}", owner, name)] = std::move(files);
}

void FakeGitHub::lag_ref_reads(size_t reads) {
  const std::lock_guard lock(mutex_);
  ref_read_lag_ = reads;
  if (reads > 0) return;
  for (auto& [key, repo] : repositories_) repo.stale_refs.clear();
}

void FakeGitHub::move_ref(Repository& repo, const std::string& ref, const std::string& sha) const {
  auto& at = repo.refs[ref];
  if (ref_read_lag_ > 0 && !at.empty()) repo.stale_refs[ref] = {at, ref_read_lag_};
  at = sha;
}

void FakeGitHub::run_race(Repository& repo) {
  const auto race = races_.find(fmt::format("{}/{}", repo.owner, repo.name));
  if (race == races_.end()) return;
  const auto head = repo.refs.find("heads/main");
  std::map<std::string, std::string> flat;
  if (head != repo.refs.end()) flatten(repo, repo.commits.at(head->second).tree, "", flat);
  for (const auto& [path, content] : race->second) {
    if (content) {
      flat[path] = store_blob(repo, *content);
    } else {
      flat.erase(path);
    }
  }
  Commit commit{store_tree(repo, flat), {}, "Another writer"};
  if (head != repo.refs.end()) commit.parents = {head->second};
  repo.refs["heads/main"] = store_commit(repo, std::move(commit));
  races_.erase(race);
}

void FakeGitHub::set_private(std::string_view owner, std::string_view name, bool is_private) {
  const std::lock_guard lock(mutex_);
  if (Repository* repo = find_repository(owner, name)) repo->is_private = is_private;
}

void FakeGitHub::inject(Fault fault) {
  const std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FakeGitHub::set_rate_limit(uint64_t limit, uint64_t remaining, uint64_t reset) {
  const std::lock_guard lock(mutex_);
  rate_limit_ = limit;
  rate_remaining_ = remaining;
  rate_reset_ = reset;
}

void FakeGitHub::set_graphql_text_limit(size_t bytes) {
  const std::lock_guard lock(mutex_);
  graphql_text_limit_ = bytes;
}

void FakeGitHub::set_graphql_text_altered(bool altered) {
  const std::lock_guard lock(mutex_);
  graphql_text_altered_ = altered;
}

void FakeGitHub::set_tree_request_limit(std::optional<size_t> bytes) {
  const std::lock_guard lock(mutex_);
  tree_request_limit_ = bytes;
}

void FakeGitHub::set_tree_listing_limit(std::optional<size_t> entries) {
  const std::lock_guard lock(mutex_);
  tree_listing_limit_ = entries;
}

void FakeGitHub::set_tree_content_altered(bool altered) {
  const std::lock_guard lock(mutex_);
  tree_content_altered_ = altered;
}

void FakeGitHub::set_refresh_answer(RefreshAnswer answer) {
  const std::lock_guard lock(mutex_);
  refresh_answer_ = std::move(answer);
}

void FakeGitHub::set_device_token_answer(RefreshAnswer answer) {
  const std::lock_guard lock(mutex_);
  device_token_answer_ = std::move(answer);
}

void FakeGitHub::set_default_branch(std::string_view owner, std::string_view name, std::string branch) {
  const std::lock_guard lock(mutex_);
  if (Repository* repo = find_repository(owner, name)) repo->default_branch = std::move(branch);
}

std::optional<std::string> FakeGitHub::head(std::string_view owner, std::string_view name,
                                            std::string_view branch) const {
  const std::lock_guard lock(mutex_);
  const Repository* repo = find_repository(owner, name);
  if (repo == nullptr) return std::nullopt;
  const auto found = repo->refs.find(fmt::format("heads/{}", branch));
  if (found == repo->refs.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, std::string> FakeGitHub::files_at(std::string_view owner, std::string_view name,
                                                        std::string_view commit_sha) const {
  const std::lock_guard lock(mutex_);
  std::map<std::string, std::string> files;
  const Repository* repo = find_repository(owner, name);
  if (repo == nullptr) return files;
  const auto commit = repo->commits.find(std::string(commit_sha));
  if (commit == repo->commits.end()) return files;
  std::map<std::string, std::string> shas;
  flatten(*repo, commit->second.tree, "", shas);
  for (const auto& [path, sha] : shas) files[path] = repo->blobs.at(sha);
  return files;
}

std::string FakeGitHub::blob_sha(std::string_view content) {
  return object_id("blob", content);
}

FakeGitHub::Repository* FakeGitHub::find_repository(std::string_view owner, std::string_view name) {
  const auto found = repositories_.find(fmt::format("{}/{}", owner, name));
  return found == repositories_.end() ? nullptr : &found->second;
}

const FakeGitHub::Repository* FakeGitHub::find_repository(std::string_view owner, std::string_view name) const {
  const auto found = repositories_.find(fmt::format("{}/{}", owner, name));
  return found == repositories_.end() ? nullptr : &found->second;
}

std::string FakeGitHub::store_blob(Repository& repo, std::string_view content) {
  std::string sha = object_id("blob", content);
  repo.blobs[sha] = std::string(content);
  return sha;
}

// Builds the nested trees of a flat path -> blob map and returns the root tree's id.
std::string FakeGitHub::store_tree(Repository& repo, const std::map<std::string, std::string>& flat) {
  std::map<std::string, TreeEntry> entries;
  std::map<std::string, std::map<std::string, std::string>> folders;
  for (const auto& [path, sha] : flat) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos) {
      entries[path] = TreeEntry{"100644", "blob", sha};
    } else {
      folders[path.substr(0, slash)][path.substr(slash + 1)] = sha;
    }
  }
  for (const auto& [folder, inner] : folders) entries[folder] = TreeEntry{"40000", "tree", store_tree(repo, inner)};
  // Git orders entries by name, a folder's name compared as if it ended in "/".
  std::vector<std::pair<std::string, const TreeEntry*>> ordered;
  for (const auto& [entry_name, entry] : entries) {
    ordered.emplace_back(entry.type == "tree" ? entry_name + "/" : entry_name, &entry);
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body;
  for (const auto& [key, entry] : ordered) {
    const std::string entry_name = entry->type == "tree" ? key.substr(0, key.size() - 1) : key;
    body += fmt::format("{} {}", entry->mode, entry_name) + std::string(1, '\0') + unhex(entry->sha);
  }
  std::string sha = object_id("tree", body);
  repo.trees[sha] = std::move(entries);
  return sha;
}

std::string FakeGitHub::store_commit(Repository& repo, Commit commit) {
  std::string body = fmt::format("tree {}\n", commit.tree);
  for (const auto& parent : commit.parents) body += fmt::format("parent {}\n", parent);
  body += fmt::format("author {}\ncommitter {}\n\n{}", kCommitSignature, kCommitSignature, commit.message);
  std::string sha = object_id("commit", body);
  repo.commits[sha] = std::move(commit);
  return sha;
}

void FakeGitHub::flatten(const Repository& repo, const std::string& tree_sha, const std::string& prefix,
                         std::map<std::string, std::string>& out) {
  const auto tree = repo.trees.find(tree_sha);
  if (tree == repo.trees.end()) return;
  for (const auto& [entry_name, entry] : tree->second) {
    if (entry.type == "tree") {
      flatten(repo, entry.sha, prefix + entry_name + "/", out);
    } else {
      out[prefix + entry_name] = entry.sha;
    }
  }
}

bool FakeGitHub::is_ancestor(const Repository& repo, const std::string& ancestor, const std::string& commit) {
  std::vector<std::string> pending{commit};
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::string current = pending.back();
    pending.pop_back();
    if (current == ancestor) return true;
    if (!seen.insert(current).second) continue;
    const auto found = repo.commits.find(current);
    if (found != repo.commits.end())
      pending.insert(pending.end(), found->second.parents.begin(), found->second.parents.end());
  }
  return false;
}

std::string FakeGitHub::repo_json(const Repository& repo) const {
  return Json{{"id", repo.id},
              {"node_id", "R_fake"},
              {"name", repo.name},
              {"full_name", fmt::format("{}/{}", repo.owner, repo.name)},
              {"private", repo.is_private},
              {"owner", {{"login", repo.owner}, {"id", 1}}},
              {"html_url", fmt::format("https://github.example/{}/{}", repo.owner, repo.name)},
              {"description", nullptr},
              {"default_branch", repo.default_branch},
              {"permissions",
               {{"admin", repo.permissions.admin}, {"push", repo.permissions.push}, {"pull", repo.permissions.pull}}}}
      .dump();
}

void FakeGitHub::handle(const httplib::Request& request, httplib::Response& response) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    const std::lock_guard lock(mutex_);
    hook = request_hook_;
  }
  if (hook) hook(request.method, request.path);
  Answer answer;
  RequestFault random_fault;
  {
    const std::lock_guard lock(mutex_);
    const auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
      return f.method == request.method && request.path.starts_with(f.path_prefix);
    });
    if (fault == faults_.end() && fault_source_) random_fault = fault_source_();
    if (fault != faults_.end()) {
      answer = {fault->status, fault->body};
      if (--fault->times <= 0) faults_.erase(fault);
    } else if (random_fault.kind == RequestFault::Kind::ServerError) {
      answer = {500, R"({"message":"Server Error"})"};
    } else if (random_fault.kind == RequestFault::Kind::RateLimited) {
      answer = {429, R"({"message":"You have exceeded a secondary rate limit. Please wait a few minutes."})"};
      response.set_header("Retry-After", std::to_string(random_fault.retry_after.count()));
    } else if (random_fault.kind != RequestFault::Kind::LateAnswer) {
      answer = route(request);
    }
    if (rate_remaining_ > 0 && request.path != "/rate_limit") --rate_remaining_;
    response.set_header("X-RateLimit-Limit", std::to_string(rate_limit_));
    response.set_header("X-RateLimit-Remaining", std::to_string(rate_remaining_));
    response.set_header("X-RateLimit-Reset", std::to_string(rate_reset_));
    response.set_header("X-RateLimit-Used", std::to_string(rate_limit_ - rate_remaining_));
    response.set_header("X-RateLimit-Resource", "core");
  }
  // A late answer's work is done after its hold (a branch update checked against the head then,
  // as the service does), a lost one's at once; both are held outside the lock.
  hold_answer(random_fault);
  if (random_fault.kind == RequestFault::Kind::LateAnswer) {
    const std::lock_guard lock(mutex_);
    answer = route(request);
  }
  response.status = answer.status;
  response.set_content(answer.body, "application/json; charset=utf-8");
  if (random_fault.kind == RequestFault::Kind::CutAnswer) cut_answer_short(response);
}

void FakeGitHub::fail_requests(RequestFaultSource source) {
  const std::lock_guard lock(mutex_);
  fault_source_ = std::move(source);
}

void FakeGitHub::on_request(std::function<void(const std::string&, const std::string&)> hook) {
  const std::lock_guard lock(mutex_);
  request_hook_ = std::move(hook);
}

FakeGitHub::Answer FakeGitHub::route(const httplib::Request& request) {
  if (request.path == "/login/oauth/access_token" && request.method == "POST") return refresh(request);
  if (request.path == "/login/device/code" && request.method == "POST") return device_code(request);
  const std::string authorization = request.get_header_value("Authorization");
  if (!authorization.starts_with("Bearer ") || !tokens_.contains(authorization.substr(7))) {
    return {401, message_body("Bad credentials")};
  }
  if (request.path == "/user" && request.method == "GET") {
    return {200, Json{{"login", kLogin},
                      {"id", 583231},
                      {"node_id", "U_fake"},
                      {"avatar_url", "https://avatars.example/u/583231"},
                      {"name", "Octo User"},
                      {"email", nullptr},
                      {"plan", {{"name", "free"}, {"space", 976562499}}}}
                     .dump()};
  }
  if (request.path == "/rate_limit" && request.method == "GET") {
    const Json core{{"limit", rate_limit_},
                    {"remaining", rate_remaining_},
                    {"reset", rate_reset_},
                    {"used", rate_limit_ - rate_remaining_}};
    return {200, Json{{"resources", {{"core", core}, {"search", core}}}, {"rate", core}}.dump()};
  }
  if (request.path == "/user/repos") return user_repos(request);
  if (request.path == "/graphql" && request.method == "POST") return graphql(request);
  // "/repos/{owner}/{name}" and what lies under it.
  if (!request.path.starts_with("/repos/")) return {404, message_body("Not Found")};
  const std::string_view path = std::string_view(request.path).substr(7);
  const size_t first = path.find('/');
  if (first == std::string_view::npos) return {404, message_body("Not Found")};
  const size_t second = path.find('/', first + 1);
  const std::string_view owner = path.substr(0, first);
  const std::string_view name = path.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  Repository* repo = find_repository(owner, name);
  if (repo == nullptr) return {404, message_body("Not Found")};
  const std::string_view rest = second == std::string_view::npos ? std::string_view() : path.substr(second);
  if (rest.empty() && request.method == "GET") return {200, repo_json(*repo)};
  if (rest.starts_with("/git/")) return route_git(*repo, request, rest.substr(5));
  if (rest.starts_with("/contents/") && request.method == "PUT") return put_contents(*repo, request, rest.substr(10));
  return {404, message_body("Not Found")};
}

FakeGitHub::Answer FakeGitHub::put_contents(Repository& repo, const httplib::Request& request, std::string_view path) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("message") || !body["message"].is_string() || !body.contains("content") ||
      !body["content"].is_string()) {
    return {422, message_body("Invalid request.")};
  }
  auto content = util::base64_decode(body["content"].get<std::string>());
  if (!content) return {422, message_body("content is not valid Base64")};
  const std::string branch = body.contains("branch") ? body.value("branch", "") : repo.default_branch;
  const std::string ref = "heads/" + branch;
  const auto head = repo.refs.find(ref);
  if (head == repo.refs.end() && !repo.refs.empty()) return {404, message_body("Branch " + branch + " not found")};
  std::map<std::string, std::string> flat;
  if (head != repo.refs.end()) flatten(repo, repo.commits.at(head->second).tree, "", flat);
  const std::string file_path(path);
  if (const auto existing = flat.find(file_path); existing != flat.end()) {
    if (!body.contains("sha")) return {422, message_body("Invalid request.\n\n\"sha\" wasn't supplied.")};
    if (body.value("sha", "") != existing->second) return {409, message_body(file_path + " does not match")};
  }
  flat[file_path] = store_blob(repo, *content);
  Commit commit{store_tree(repo, flat), {}, body["message"].get<std::string>()};
  if (head != repo.refs.end()) commit.parents = {head->second};
  const std::string tree = commit.tree;
  const std::string sha = store_commit(repo, std::move(commit));
  move_ref(repo, ref, sha);
  const std::string name = file_path.substr(file_path.rfind('/') + 1);
  return {201, Json{{"content",
                     {{"name", name},
                      {"path", file_path},
                      {"sha", flat[file_path]},
                      {"size", content->size()},
                      {"type", "file"}}},
                    {"commit",
                     {{"sha", sha},
                      {"tree", {{"sha", tree}, {"url", "https://api.example/trees/" + tree}}},
                      {"message", body["message"]},
                      {"parents", Json::array()}}}}
                   .dump()};
}

FakeGitHub::Answer FakeGitHub::route_git(Repository& repo, const httplib::Request& request, std::string_view rest) {
  if (repo.refs.empty()) return {409, message_body("Git Repository is empty.")};
  const std::string& method = request.method;
  Json body;
  if (method == "POST" || method == "PATCH") {
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return {400, message_body("Problems parsing JSON")};
  }
  const auto ref_json = [&](const std::string& ref, const std::string& sha) {
    return Json{{"ref", "refs/" + ref},
                {"node_id", "REF_fake"},
                {"url", "https://api.example/git/" + ref},
                {"object", {{"sha", sha}, {"type", "commit"}, {"url", "https://api.example/commits/" + sha}}}}
        .dump();
  };
  if (method == "GET" && rest.starts_with("ref/heads/")) {
    const std::string ref = std::string(rest.substr(4));
    const auto found = repo.refs.find(ref);
    if (found == repo.refs.end()) return {404, message_body("Not Found")};
    if (auto stale = repo.stale_refs.find(ref); stale != repo.stale_refs.end() && stale->second.second > 0) {
      --stale->second.second;
      return {200, ref_json(ref, stale->second.first)};
    }
    return {200, ref_json(ref, found->second)};
  }
  if (method == "POST" && rest == "refs") {
    const std::string ref = body.value("ref", "");
    const std::string sha = body.value("sha", "");
    if (!ref.starts_with("refs/heads/") || !repo.commits.contains(sha))
      return {422, message_body("Object does not exist")};
    if (repo.refs.contains(ref.substr(5))) return {422, message_body("Reference already exists")};
    repo.refs[ref.substr(5)] = sha;
    return {201, ref_json(ref.substr(5), sha)};
  }
  if (method == "PATCH" && rest.starts_with("refs/heads/")) {
    run_race(repo);
    const std::string ref = std::string(rest.substr(5));
    const std::string sha = body.value("sha", "");
    const bool force = body.value("force", false);
    const auto found = repo.refs.find(ref);
    if (found == repo.refs.end()) return {422, message_body("Reference does not exist")};
    if (!repo.commits.contains(sha)) return {422, message_body("Object does not exist")};
    if (!force && !is_ancestor(repo, found->second, sha)) return {422, message_body("Update is not a fast forward")};
    move_ref(repo, ref, sha);
    return {200, ref_json(ref, sha)};
  }
  if (method == "GET" && rest.starts_with("commits/")) {
    const auto found = repo.commits.find(std::string(rest.substr(8)));
    if (found == repo.commits.end()) return {404, message_body("Not Found")};
    Json parents = Json::array();
    for (const auto& parent : found->second.parents) parents.push_back({{"sha", parent}, {"url", "u"}});
    return {200,
            Json{{"sha", found->first},
                 {"tree", {{"sha", found->second.tree}, {"url", "https://api.example/trees/" + found->second.tree}}},
                 {"message", found->second.message},
                 {"author", {{"name", "Fake Author"}, {"date", "2023-11-14T22:13:20Z"}}},
                 {"parents", parents},
                 {"verification", {{"verified", false}}}}
                .dump()};
  }
  if (method == "POST" && rest == "commits") {
    Commit commit{body.value("tree", ""), {}, body.value("message", "")};
    if (!repo.trees.contains(commit.tree)) return {422, message_body("Tree SHA does not exist")};
    for (const auto& parent : body.value("parents", Json::array())) {
      if (!parent.is_string() || !repo.commits.contains(parent.get<std::string>())) {
        return {422, message_body("Parent SHA does not exist or is not a commit object")};
      }
      commit.parents.push_back(parent.get<std::string>());
    }
    const std::string sha = store_commit(repo, std::move(commit));
    return {201, Json{{"sha", sha}, {"node_id", "C_fake"}, {"url", "https://api.example/commits/" + sha}}.dump()};
  }
  if (method == "GET" && rest.starts_with("trees/")) {
    const std::string sha = std::string(rest.substr(6));
    if (!repo.trees.contains(sha)) return {404, message_body("Not Found")};
    const bool recursive = request.get_param_value("recursive") == "1";
    Json items = Json::array();
    const auto list = [&](const auto& self, const std::string& tree_sha, const std::string& prefix) -> void {
      for (const auto& [entry_name, entry] : repo.trees.at(tree_sha)) {
        Json item{{"path", prefix + entry_name}, {"mode", entry.mode}, {"type", entry.type}, {"sha", entry.sha}};
        if (entry.type == "blob") item["size"] = repo.blobs.at(entry.sha).size();
        items.push_back(item);
        if (recursive && entry.type == "tree") self(self, entry.sha, prefix + entry_name + "/");
      }
    };
    list(list, sha, "");
    const bool truncated = tree_listing_limit_ && items.size() > *tree_listing_limit_;
    if (truncated) items.erase(items.begin() + static_cast<std::ptrdiff_t>(*tree_listing_limit_), items.end());
    return {200,
            Json{{"sha", sha}, {"url", "https://api.example/trees/" + sha}, {"tree", items}, {"truncated", truncated}}
                .dump()};
  }
  if (method == "POST" && rest == "trees") {
    if (tree_request_limit_ && request.body.size() > *tree_request_limit_) {
      return {422, message_body("Request body too large")};
    }
    std::map<std::string, std::string> flat;
    if (body.contains("base_tree")) {
      if (!body["base_tree"].is_string() || !repo.trees.contains(body["base_tree"].get<std::string>())) {
        return {422, message_body("base_tree is not a valid tree oid")};
      }
      flatten(repo, body["base_tree"].get<std::string>(), "", flat);
    }
    for (const auto& entry : body.value("tree", Json::array())) {
      const std::string entry_path = entry.value("path", "");
      if (entry_path.empty() || entry.value("mode", "") != "100644" || entry.value("type", "") != "blob") {
        return {422, message_body("Invalid tree info")};
      }
      if (entry.contains("content")) {
        if (entry.contains("sha") || !entry["content"].is_string()) {
          return {422, message_body("Must supply either tree.sha or tree.content")};
        }
        flat[entry_path] = store_blob(repo, entry["content"].get<std::string>() + (tree_content_altered_ ? "!" : ""));
        continue;
      }
      if (entry.contains("sha") && entry["sha"].is_null()) {
        // The service refuses the whole tree when a deleted path is not in the base tree.
        if (flat.erase(entry_path) == 0) return {422, message_body("GitHub tree creation failed: path not found")};
        continue;
      }
      const std::string sha = entry.value("sha", "");
      if (!repo.blobs.contains(sha)) return {422, message_body("tree.sha is not a valid blob")};
      flat[entry_path] = sha;
    }
    const std::string sha = store_tree(repo, flat);
    return {201, Json{{"sha", sha}, {"url", "https://api.example/trees/" + sha}, {"tree", Json::array()}}.dump()};
  }
  if (method == "GET" && rest.starts_with("blobs/")) {
    const std::string sha = std::string(rest.substr(6));
    const auto found = repo.blobs.find(sha);
    if (!is_hex_sha(sha) || found == repo.blobs.end()) return {404, message_body("Not Found")};
    return {200, Json{{"sha", sha},
                      {"node_id", "B_fake"},
                      {"size", found->second.size()},
                      {"url", "https://api.example/blobs/" + sha},
                      {"content", wrapped_base64(found->second)},
                      {"encoding", "base64"}}
                     .dump()};
  }
  if (method == "POST" && rest == "blobs") {
    const std::string encoding = body.value("encoding", "utf-8");
    std::string content = body.value("content", "");
    if (encoding == "base64") {
      auto decoded = util::base64_decode(content);
      if (!decoded) return {422, message_body("Invalid Base64 content")};
      content = std::move(*decoded);
    }
    const std::string sha = store_blob(repo, content);
    return {201, Json{{"sha", sha}, {"url", "https://api.example/blobs/" + sha}}.dump()};
  }
  return {404, message_body("Not Found")};
}

// The fields a GraphQL query asks of one aliased object: the names inside "... on Blob { }".
static std::vector<std::string> blob_fields(std::string_view selection) {
  std::vector<std::string> fields;
  const size_t open = selection.find("... on Blob {");
  const size_t close = selection.find('}', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return fields;
  const std::string inner(selection.substr(open + 13, close - open - 13));
  std::istringstream words(inner);
  for (std::string word; words >> word;) fields.push_back(word);
  return fields;
}

FakeGitHub::Answer FakeGitHub::graphql(const httplib::Request& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
    return {400, message_body("Problems parsing JSON")};
  }
  const std::string query = body["query"].get<std::string>();
  static const std::regex kRepository(R"re(repository\(owner: "([^"]*)", name: "([^"]*)"\))re");
  std::smatch names;
  if (!std::regex_search(query, names, kRepository)) {
    return {200, Json{{"errors", {{{"message", "Parse error: expected a repository field"}}}}}.dump()};
  }
  const Repository* repo = find_repository(names[1].str(), names[2].str());
  if (repo == nullptr) {
    const std::string message =
        fmt::format("Could not resolve to a Repository with the name '{}/{}'.", names[1].str(), names[2].str());
    return {200, Json{{"data", {{"repository", nullptr}}},
                      {"errors", {{{"type", "NOT_FOUND"}, {"path", {"repository"}}, {"message", message}}}}}
                     .dump()};
  }
  static const std::regex kObject(R"re((\w+): object\(oid: "([0-9a-f]{40})"\) \{([^}]*\}))re");
  Json repository = Json::object();
  for (auto match = std::sregex_iterator(query.begin(), query.end(), kObject); match != std::sregex_iterator();
       ++match) {
    const std::string alias = (*match)[1].str();
    const auto found = repo->blobs.find((*match)[2].str());
    if (found == repo->blobs.end()) {
      repository[alias] = nullptr;
      continue;
    }
    const std::string& bytes = found->second;
    const bool binary = bytes.find('\0') != std::string::npos || !util::is_valid_utf8(bytes);
    const bool truncated = !binary && bytes.size() > graphql_text_limit_;
    Json text = nullptr;
    if (!binary) {
      std::string shown = truncated ? bytes.substr(0, graphql_text_limit_) : bytes;
      if (graphql_text_altered_) shown += "!";
      text = util::lossy_utf8(shown);
    }
    Json object = Json::object();
    for (const auto& field : blob_fields((*match)[3].str())) {
      if (field == "oid") object[field] = found->first;
      if (field == "isBinary") object[field] = binary;
      if (field == "isTruncated") object[field] = truncated;
      if (field == "byteSize") object[field] = bytes.size();
      if (field == "text") object[field] = text;
    }
    repository[alias] = object;
  }
  return {200, Json{{"data", {{"repository", repository}}}}.dump()};
}

FakeGitHub::Answer FakeGitHub::refresh(const httplib::Request& request) {
  if (request.get_param_value("grant_type") == "urn:ietf:params:oauth:grant-type:device_code") {
    if (request.get_param_value("device_code") != kDeviceCode) {
      return {400, R"({"error":"incorrect_device_code","error_description":"The device_code is wrong"})"};
    }
    return {device_token_answer_.status, device_token_answer_.body};
  }
  if (request.get_param_value("grant_type") != "refresh_token" || !request.has_param("refresh_token")) {
    return {200, R"({"error":"unsupported_grant_type","error_description":"Bad grant"})"};
  }
  return {refresh_answer_.status, refresh_answer_.body};
}

FakeGitHub::Answer FakeGitHub::device_code(const httplib::Request& request) const {
  if (!request.has_param("client_id") || request.get_param_value("scope") != "repo") {
    return {400, R"({"error":"invalid_request"})"};
  }
  return {200, Json{{"device_code", kDeviceCode},
                    {"user_code", kUserCode},
                    {"verification_uri", "https://github.example/login/device"},
                    {"expires_in", 900},
                    {"interval", 5}}
                   .dump()};
}

FakeGitHub::Answer FakeGitHub::user_repos(const httplib::Request& request) {
  if (request.method == "GET") {
    std::vector<const Repository*> listed;
    for (const auto& [key, repo] : repositories_) listed.push_back(&repo);
    std::sort(listed.begin(), listed.end(), [](const Repository* a, const Repository* b) { return a->id > b->id; });
    const size_t per_page = request.has_param("per_page") ? std::stoul(request.get_param_value("per_page")) : 30;
    if (listed.size() > per_page) listed.resize(per_page);
    Json list = Json::array();
    for (const Repository* repo : listed) list.push_back(Json::parse(repo_json(*repo)));
    return {200, list.dump()};
  }
  if (request.method != "POST") return {404, message_body("Not Found")};
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    return {400, message_body("Problems parsing JSON")};
  }
  const std::string name = body["name"].get<std::string>();
  const std::string key = fmt::format("{}/{}", kLogin, name);
  if (name.empty() || repositories_.contains(key)) return {422, message_body("Repository creation failed.")};
  Repository repo;
  repo.id = next_repo_id_++;
  repo.owner = kLogin;
  repo.name = name;
  // Like the service, "auto_init" gives the new repository a first commit holding a README.
  if (body.contains("auto_init") && body["auto_init"] == true) {
    const std::map<std::string, std::string> flat = {{"README.md", store_blob(repo, fmt::format("# {}\n", name))}};
    repo.refs["heads/main"] = store_commit(repo, Commit{store_tree(repo, flat), {}, "Initial commit"});
  }
  const std::string answer = repo_json(repo);
  repositories_[key] = std::move(repo);
  return {201, answer};
}

}  // namespace mq::testing
