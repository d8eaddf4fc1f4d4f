/*
 * Runs a GitHubProvider against a fake GitHub and checks both what it returns and which requests
 * it sent. The fixture points the client at the fake, stores a token under the connection id and
 * records every pause instead of sleeping. A typical test seeds a commit, takes a connected
 * provider with the request log cleared, runs one or more operations, then compares the result,
 * the files at the head of the branch and the logged requests. Races and failures are arranged on
 * the fake before the call under test. The cut-listing fixture builds on the first one and adds a
 * limit on how many tree entries are answered.
 */
#include "core/provider/github/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/util/content_hash.h"
#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"
#include "support/request_faults.h"
#include "support/result_assertions.h"

namespace mq::provider::github {
namespace {

using namespace std::chrono_literals;
using testing::FakeGitHub;
using testing::RecordedRequest;

constexpr const char* kOwner = "octo-user";
constexpr const char* kRepo = "context";
constexpr const char* kStoreConnectionId = "conn-1";
constexpr const char* kKey = "acme/widgets";
// Must stay in step with kKey: it is "projects/", the key and a slash. Several tests spell the
// same prefix out as a literal. Where it is joined to another literal it is wrapped in std::string
// first, since two character pointers cannot be added; joined to a std::string path it needs no
// wrapping.
constexpr const char* kFolder = "projects/acme/widgets/";

// Gives the path as the fake logs and matches it, without the host. It is used as a prefix, so the
// ending matters: "git/trees/" matches a listing of one tree by id, while "git/trees" also matches
// the creation of a tree. Branch reads go to "git/ref/", branch writes to "git/refs".
std::string repo_path(std::string_view rest) {
  return fmt::format("/repos/{}/{}/{}", kOwner, kRepo, rest);
}

// The manifest the sync engine pushes for these files (path -> content), no metadata.
model::CloudManifest engine_manifest(const std::map<std::string, std::string>& files) {
  auto manifest = model::CloudManifest::create(kKey, std::nullopt, "0b7e7f4c-1d2a-4c59-9a0e-3f6b2d8c9e11").value();
  for (const auto& [path, content] : files) {
    // Hash and size are taken from the content given here, so a test has to pass the same bytes it
    // pushes or seeds; otherwise the manifest disagrees with the stored file. The map makes the
    // entries come out sorted by path, and each takes the manifest's own creation time.
    manifest.tracked_resources.push_back(model::ManifestResource::create(path, model::ContextResourceType::file(),
                                                                         util::compute_content_hash(content),
                                                                         content.size(), manifest.created_at)
                                             .value());
  }
  return manifest;
}

// Keeps the changed files apart from the manifest, because a manifest lists the whole project
// while a push sends just what differs: twelve tracked files with two edits give a batch of three
// changes. An empty map gives a batch holding the manifest alone. The manifest is the last change
// in the batch.
std::vector<RemoteChange> sync_batch(const std::map<std::string, std::string>& changed,
                                     const model::CloudManifest& manifest) {
  std::vector<RemoteChange> batch;
  for (const auto& [path, content] : changed) batch.push_back(UpsertChange{path, content, std::nullopt});
  batch.push_back(UpsertChange{"manifest.json", manifest.to_json_pretty().value(), std::nullopt});
  return batch;
}

// Reduces results of different value types to one type, so that operations returning a manifest, a
// list or nothing can sit in one table of callables. Success becomes nullopt, and the error is
// returned by value, so it outlives the temporary result it came from.
template <typename R>
std::optional<AppError> error_of(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Each test gets a fake, a credential store and pause records of its own. The callbacks given to
// the client and to the providers capture this fixture, so no provider may outlive it. The fake is
// the first member and is therefore destroyed after the others.
class GitHubStoreTest : public ::testing::Test {
 protected:
  // The same token goes to the fake and into the credential store, under the account name derived
  // from kStoreConnectionId; a provider made with that connection id depends on both. The
  // repository is added without any commit, so a test that needs a branch has to seed one.
  GitHubStoreTest() {
    fake_.add_token(std::string(FakeGitHub::kToken));
    fake_.add_repository(kOwner, kRepo);
    client_.api_base = fake_.base_url();
    client_.web_base = fake_.base_url();
    // Repeated reads record their pause here and go on at once. Commit retries use another
    // callback, passed in store(), which fills waits_, so the two kinds of waiting can be checked
    // apart.
    client_.pause = [this](std::chrono::milliseconds wait) { read_pauses_.push_back(wait); };
    EXPECT_OK(credentials_->store_secret(kCredentialService, github_credential_account(kStoreConnectionId),
                                         FakeGitHub::kToken));
  }

  // Returns an unconnected provider. Without an argument it is aimed at the seeded repository; an
  // explicit nullopt gives one with no target, which can still connect but refuses project
  // operations.
  GitHubProvider store(std::optional<std::string> target = fmt::format("{}/{}", kOwner, kRepo)) {
    return GitHubProvider::create(client_,
                                  StoreArguments{kStoreConnectionId, std::move(target), std::nullopt, credentials_},
                                  [this](std::chrono::milliseconds wait) { waits_.push_back(wait); });
  }
  // Connected, with the request log cleared.
  GitHubProvider connected() {
    GitHubProvider provider = store();
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
    // void. If connecting fails, the failure is recorded and the test goes on with a provider that
    // is not connected.
    EXPECT_OK(provider.connect());
    // Connecting sends requests of its own, and counts in the tests start from zero after this
    // line. The log belongs to the fake, so a second call also discards what an earlier provider
    // sent. The recorded pauses are left alone; a test that loops over cases has to clear those
    // itself.
    fake_.server().clear_requests();
    return provider;
  }

  // Reads the fake's state directly, adding nothing to what the provider did. A repository without
  // the store's branch gives an empty map, the same as a branch without files, so tests about
  // creating the branch check the head separately.
  std::map<std::string, std::string> files() const {
    const auto head = fake_.head(kOwner, kRepo);
    return head ? fake_.files_at(kOwner, kRepo, *head) : std::map<std::string, std::string>{};
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    for (const RecordedRequest& request : fake_.requests()) lines.push_back(request.method + " " + request.path);
    return lines;
  }
  // Counts by prefix and includes requests the fake refused, so a branch update refused four times
  // and then accepted counts as five. This is what lets the retry tests count attempts.
  size_t count(std::string_view method, std::string_view path_prefix) const {
    size_t n = 0;
    for (const RecordedRequest& request : fake_.requests()) {
      if (request.method == method && request.path.starts_with(path_prefix)) ++n;
    }
    return n;
  }
  // Tree requests logged that write the sentinel.
  size_t sentinel_trees() const {
    size_t n = 0;
    for (const RecordedRequest& request : fake_.requests()) {
      if (request.method == "POST" && request.path.ends_with("git/trees") && request.body.contains(".marrowquill")) ++n;
    }
    return n;
  }
  // The body of the first commit creation logged, empty without one.
  std::string commit_body() const {
    for (const RecordedRequest& request : fake_.requests()) {
      if (request.method == "POST" && request.path.ends_with("git/commits")) return request.body;
    }
    return {};
  }
  // The map is the whole content of the new commit, not a change to the previous one: a file left
  // out is gone from the new head. To imitate an edit made elsewhere, a test takes files(), alters
  // the map and seeds it again.
  void seed(const std::map<std::string, std::string>& files) { fake_.seed_commit(kOwner, kRepo, files); }
  std::string seed_and_head(const std::map<std::string, std::string>& files) {
    return fake_.seed_commit(kOwner, kRepo, files);
  }

  FakeGitHub fake_;
  GitHubClient client_;
  std::shared_ptr<testing::InMemoryCredentialStore> credentials_ = std::make_shared<testing::InMemoryCredentialStore>();
  // The pauses between attempts at a push or an initialisation whose branch update was refused.
  // They add up over the whole test unless cleared.
  std::vector<std::chrono::milliseconds> waits_;
  // The pauses before a read was asked again.
  std::vector<std::chrono::milliseconds> read_pauses_;
};

// --- remote layout ---

TEST(GitHubLayoutTest, TargetRepositoryTexts) {
  struct Row {
    const char* text;
    const char* owner;  // nullptr: refused with the format message
    const char* name;
  };
  // Blanks around either part are trimmed, and exactly one slash with text on both sides is
  // required. In "octo/ " the name is blank after trimming, so it is refused like "octo/". The
  // expected message quotes the text as given, blanks included.
  const Row rows[] = {{"octo/context", "octo", "context"},
                      {"  octo / context\t", "octo", "context"},
                      {"octo", nullptr, nullptr},
                      {"a/b/c", nullptr, nullptr},
                      {"/context", nullptr, nullptr},
                      {"octo/ ", nullptr, nullptr},
                      {"", nullptr, nullptr},
                      {"octo/", nullptr, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto parsed = parse_target_repository(std::string(row.text));
    if (row.owner == nullptr) {
      EXPECT_ERROR(parsed, ErrorCode::ValidationError,
                   fmt::format("Invalid target repository format '{}', expected 'owner/repo'", row.text));
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->owner, row.owner);
      EXPECT_EQ(parsed->name, row.name);
    }
  }
  // Having no target is a different error from having a malformed one. The empty string in the
  // table above counts as malformed, so it gives a validation error and not this one.
  EXPECT_ERROR(parse_target_repository(std::nullopt), ErrorCode::ProviderError,
               "No target repository configured for GitHub storage provider");
}

// The key is trimmed, and slashes inside it become nested folders, so "a/b/c" lies three levels
// below "projects". Parent segments are refused in the key as well as in the resource path, which
// keeps both from reaching outside the project's folder. Folders beginning with a dot are ordinary
// paths.
TEST(GitHubLayoutTest, ProjectAndResourcePaths) {
  EXPECT_EQ(github_project_prefix("  key  ").value(), "projects/key");
  EXPECT_EQ(github_project_prefix("a/b/c").value(), "projects/a/b/c");
  EXPECT_EQ(github_manifest_path("key").value(), "projects/key/manifest.json");
  EXPECT_EQ(github_resource_path("key", ".cursor/rules/a.md").value(), "projects/key/.cursor/rules/a.md");
  // The key's error wins over the path's.
  EXPECT_ERROR(github_resource_path(" \t", "../x"), ErrorCode::ValidationError,
               "Project ID / canonical identity cannot be empty");
  EXPECT_FALSE(github_resource_path("key", "../x").has_value());
  EXPECT_FALSE(github_project_prefix("../escape").has_value());
}

TEST(GitHubLayoutTest, TreeEntriesAndLocalBlobIds) {
  const auto entries = github_tree_entries({{"a.md", "abc"}, {"b.md", std::nullopt}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].sha, "abc");
  EXPECT_EQ(entries[0].mode, "100644");
  EXPECT_EQ(entries[0].type, "blob");
  // In GitHub's tree API an entry with a null sha deletes the path from the base tree. The absent
  // id therefore has to reach the entry as it is, and not as an empty string.
  EXPECT_EQ(entries[1].sha, std::nullopt);
  // Git hashes a header with the byte length in front of the content, so an empty blob still has
  // an id and a zero byte has to be counted. The third string is built with its length, 3, because
  // the constructor from a bare literal would stop after "a".
  for (const std::string& content : {std::string(), std::string("hello\n"), std::string("a\0b", 3)}) {
    EXPECT_EQ(git_blob_id(content), FakeGitHub::blob_sha(content));
  }
}

// --- connection ---

TEST_F(GitHubStoreTest, ConnectTakesTheLoginOnceAndReportsCapabilities) {
  GitHubProvider provider = store();
  ASSERT_OK(provider.connect());
  EXPECT_TRUE(provider.is_connected());
  EXPECT_EQ(provider.account_login(), FakeGitHub::kLogin);
  // Clearing the log between the two calls shows that connecting again costs nothing: the login
  // taken the first time is kept. Disconnecting drops it, as the last check shows.
  fake_.server().clear_requests();
  ASSERT_OK(provider.connect());
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(provider.capabilities(), (ProviderCapabilities{true, true, false, false}));
  ASSERT_OK(provider.disconnect());
  EXPECT_FALSE(provider.account_login().has_value());
}

TEST_F(GitHubStoreTest, EveryProjectOperationNeedsAConnectionAndATarget) {
  // The empty batches for push_changes and delete_resources matter here. On a usable store they
  // succeed without a request, so these rows show that the connection and the target are checked
  // before that shortcut is taken.
  const std::vector<std::pair<const char*, std::function<std::optional<AppError>(GitHubProvider&)>>> operations = {
      {"read_manifest", [](auto& p) { return error_of(p.read_manifest("k")); }},
      {"read_resource", [](auto& p) { return error_of(p.read_resource("k", "a.md")); }},
      {"write_manifest", [](auto& p) { return error_of(p.write_manifest("k", engine_manifest({}))); }},
      {"push_changes", [](auto& p) { return error_of(p.push_changes("k", {})); }},
      {"delete_resources", [](auto& p) { return error_of(p.delete_resources("k", {})); }},
      {"is_context_store_initialized", [](auto& p) { return error_of(p.is_context_store_initialized()); }},
      {"initialize_context_store", [](auto& p) { return error_of(p.initialize_context_store()); }},
      {"discover_workspaces", [](auto& p) { return error_of(p.discover_workspaces()); }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    // This provider has a target but no connection, the next one a connection but no target, so
    // each message is tied to the one thing that is lacking. The second also shows that connecting
    // needs no repository.
    GitHubProvider unconnected = store();
    EXPECT_EQ(call(unconnected)->message, "GitHub provider is not connected");
    GitHubProvider untargeted = store(std::nullopt);
    ASSERT_OK(untargeted.connect());
    EXPECT_EQ(call(untargeted)->message, "No target repository configured for GitHub storage provider");
  }
}

// --- batch commit ---

TEST_F(GitHubStoreTest, EmptyBatchSendsNothing) {
  // The branch has no sentinel, and an empty batch does not add it, although a batch holding just
  // one deletion does. The outcome stays at its default as well, since naming a revision would
  // take a request for the head.
  seed({{"projects/acme/widgets/a.md", "a"}});
  GitHubProvider provider = connected();
  const PushOutcome outcome = ASSERT_OK(provider.push_changes(kKey, {}));
  EXPECT_EQ(outcome, PushOutcome{});
  ASSERT_OK(provider.delete_resources(kKey, {}));
  EXPECT_TRUE(requests().empty());
}

// A blob the service answers with the id of other bytes was not kept as sent: nothing is
// committed, so no device records it as synchronised.
// Binary bytes keep a blob request of their own, whose answer must name exactly them.
TEST_F(GitHubStoreTest, ABlobAnsweredWithAnotherIdFailsThePush) {
  const std::string before = seed_and_head({{".marrowquill", std::string(kSentinelContent)}});
  GitHubProvider provider = connected();
  // A fault gives the method, the path, the status, the body and how many times to answer with it.
  // This answer is a well-formed success whose id belongs to the bytes "older", so it can be told
  // from a good one only by comparing it with the id computed from the bytes sent.
  fake_.inject({"POST", repo_path("git/blobs"), 201,
                fmt::format(R"({{"sha":"{}","url":"https://api.example/blobs/x"}})", git_blob_id("older")), 1});
  EXPECT_ERROR(provider.push_changes(kKey, {UpsertChange{"logo.png", std::string("\x89PNG\0", 5), std::nullopt}}),
               ErrorCode::ProviderError, "GitHub answered a blob upload with the id of other content");
  EXPECT_EQ(fake_.head(kOwner, kRepo), before);
}

// Text travels inside the tree request; the new tree's listing must name exactly its bytes, and
// a text the service kept otherwise is uploaded again as a blob, whose answer confirms it. The
// manifest gains the blob ids of the files.
TEST_F(GitHubStoreTest, TextGoesInTheTreeAndIsCheckedInTheNewTree) {
  for (const bool altered : {false, true}) {
    SCOPED_TRACE(altered ? "the service alters inline text" : "an honest service");
    // Seeding inside the loop puts the branch back to the sentinel alone, so the second case does
    // not find the files the first one pushed. connected() then clears the log, which makes the
    // counts below belong to one case.
    seed({{".marrowquill", std::string(kSentinelContent)}});
    fake_.set_tree_content_altered(altered);
    GitHubProvider provider = connected();
    const std::map<std::string, std::string> changed{{"AGENTS.md", "agents\n"}, {"rules/a.md", "rule a\n"}};
    const PushOutcome outcome = ASSERT_OK(provider.push_changes(kKey, sync_batch(changed, engine_manifest(changed))));
    fake_.set_tree_content_altered(false);
    // With honest answers the two files and the manifest need no upload: one tree carries them
    // all. When inline text is altered, all three are uploaded as blobs and a second tree names
    // them by id. That second tree is not listed again, because the blob answers have already
    // confirmed the ids, so the listings stay at two.
    EXPECT_EQ(count("POST", repo_path("git/blobs")), altered ? 3u : 0u);  // the manifest too
    EXPECT_EQ(count("POST", repo_path("git/trees")), altered ? 2u : 1u);
    EXPECT_EQ(count("GET", repo_path("git/trees/")), 2u);  // the head, and the new tree once
    const auto held = files();
    for (const auto& [path, content] : changed) {
      EXPECT_EQ(held.at(kFolder + path), content) << path;
      EXPECT_EQ(outcome.kept_hashes.at(path), util::compute_content_hash(content)) << path;
    }
    const std::string committed = held.at(std::string(kFolder) + "manifest.json");
    const auto manifest = model::CloudManifest::from_json(committed);
    ASSERT_TRUE(manifest.has_value());
    for (const auto& resource : manifest->tracked_resources) {
      // The manifest passed in had no metadata at all, so this id can only have been added by the
      // push. It is what later lets a read recognise an untouched file without downloading it.
      EXPECT_EQ(resource.metadata->at("github_blob_sha"), git_blob_id(changed.at(resource.relative_path)));
    }
    // The text committed is not the text sent: the outcome names the one other devices read.
    EXPECT_EQ(outcome.manifest_id, model::manifest_text_id(committed));
  }
}

// A batch too large for one request goes out as several trees, each on the one before: the
// commit's tree is what one request would have made.
TEST_F(GitHubStoreTest, ALargeBatchIsSplitIntoChainedTrees) {
  seed({{".marrowquill", std::string(kSentinelContent)}, {"projects/acme/widgets/old.md", "old"}});
  // The text alone is 12 x 400 KiB = 4,800 KiB, somewhat below the 5,120 KiB set here as the
  // largest tree request the fake takes. The push still goes out as two trees under a single
  // commit.
  fake_.set_tree_request_limit(5 * 1024 * 1024);
  GitHubProvider provider = connected();
  std::map<std::string, std::string> changed;
  // Each file is filled with a letter of its own, from 'a' to 'l', so content that ended up under
  // the wrong path would show. The two-digit names keep the map in numeric order.
  for (int i = 0; i < 12; ++i) changed[fmt::format("rules/big-{:02}.md", i)] = std::string(400 * 1024, 'a' + i);
  std::vector<RemoteChange> batch = sync_batch(changed, engine_manifest(changed));
  batch.push_back(DeleteChange{"old.md", std::nullopt});
  ASSERT_OK(provider.push_changes(kKey, batch));
  EXPECT_EQ(count("POST", repo_path("git/trees")), 2u);
  EXPECT_EQ(count("POST", repo_path("git/blobs")), 0u);
  EXPECT_EQ(count("POST", repo_path("git/commits")), 1u);
  const auto held = files();
  // The deletion has to survive the chaining along with the twelve files. If the second tree were
  // built on the old head instead of on the first tree, the commit would lack whatever the first
  // one carried.
  EXPECT_FALSE(held.contains(std::string(kFolder) + "old.md"));
  for (const auto& [path, content] : changed) EXPECT_EQ(held.at(kFolder + path), content) << path;
}

// The files a caller says it will read come in one GraphQL request, and so do the files a
// manifest read must look at (here no manifest records them); binary bytes, text the answer
// cuts short and a file outside the hint take a blob request each, byte for byte.
TEST_F(GitHubStoreTest, ExpectedReadsAndTheManifestScanComeInOneBatch) {
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 40; ++i) texts[fmt::format("rules/r-{:02}.md", i)] = fmt::format("rule {}\n", i);
  // Each of these defeats the batch read in another way: logo.png holds a zero byte and bytes that
  // are not UTF-8, long.md with 3,000 bytes exceeds the limit of 1,024 set below, and latin1.md
  // has a lone 0xE9 that is not valid UTF-8. They must come back byte for byte all the same.
  std::map<std::string, std::string> others{{"logo.png", std::string("\x89PNG\r\n\0\xff", 8)},
                                            {"long.md", std::string(3000, 'l')},
                                            {"latin1.md", "caf\xe9\n"}};
  std::map<std::string, std::string> seeded{{".marrowquill", std::string(kSentinelContent)}};
  for (const auto& [path, content] : texts) seeded[kFolder + path] = content;
  for (const auto& [path, content] : others) seeded[kFolder + path] = content;
  seeded[std::string(kFolder) + "outside.md"] = "not announced";
  seed(seeded);
  fake_.set_graphql_text_limit(1024);
  GitHubProvider provider = connected();
  const auto scanned = ASSERT_OK(provider.read_manifest(kKey));
  ASSERT_TRUE(scanned.has_value());
  // 40 texts, the 3 special files and outside.md make 44 entries. The sentinel lies outside the
  // project's folder and is not among them.
  EXPECT_EQ(scanned->tracked_resources.size(), texts.size() + others.size() + 1);
  for (const auto& resource : scanned->tracked_resources) {
    const std::string& content = seeded.at(kFolder + resource.relative_path);
    EXPECT_EQ(resource.hash, util::compute_content_hash(content)) << resource.relative_path;
  }
  EXPECT_EQ(count("POST", "/graphql"), 1u) << ::testing::PrintToString(requests());
  // Three requests for the three files the batch could not deliver. outside.md takes none here,
  // because the scan covers every file in the folder; it needs one further down, where the hint
  // leaves it out.
  EXPECT_EQ(count("GET", repo_path("git/blobs/")), 3u) << ::testing::PrintToString(requests());
  std::vector<std::string> expected;
  for (const auto& [path, content] : texts) expected.push_back(path);
  for (const auto& [path, content] : others) expected.push_back(path);
  provider.expect_reads(kKey, expected);
  // The log is cleared after the hint is given, and one GraphQL request is still counted
  // afterwards. So expect_reads just notes the paths, and the request goes out with the reads that
  // follow.
  fake_.server().clear_requests();
  for (const auto& [path, content] : texts) EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, path)), content);
  for (const auto& [path, content] : others) EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, path)), content);
  EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, "outside.md")), "not announced");
  EXPECT_EQ(count("POST", "/graphql"), 1u) << ::testing::PrintToString(requests());
  // One more than in the scan: the three special files again, and outside.md, which was not
  // announced. The bytes fetched while scanning are not reused for these reads.
  EXPECT_EQ(count("GET", repo_path("git/blobs/")), 4u) << ::testing::PrintToString(requests());
}

// A batch read that fails, however often it is asked, leaves each of its files to a blob request
// of its own, and every file still comes whole.
TEST_F(GitHubStoreTest, AFailedBatchReadFallsBackToOneBlobRequestPerFile) {
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 6; ++i) texts[fmt::format("rules/r-{}.md", i)] = fmt::format("rule {}\n", i);
  std::map<std::string, std::string> seeded{{".marrowquill", std::string(kSentinelContent)}};
  for (const auto& [path, content] : texts) seeded[kFolder + path] = content;
  seed(seeded);
  // The two refusals are handled differently. A 502 is asked again until four requests have
  // failed, while a rate limit reported inside a 200 ends the batch at its first answer. The last
  // field is the number of requests the provider is expected to spend before it turns to single
  // blobs.
  const FakeGitHub::Fault refusals[] = {
      {"POST", "/graphql", 502, "bad gateway", 4},
      {"POST", "/graphql", 200, R"({"data":null,"errors":[{"type":"RATE_LIMITED","message":"limit"}]})", 1},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.status);
    GitHubProvider provider = connected();
    fake_.inject(refusal);
    ASSERT_OK(provider.read_manifest(kKey));
    std::vector<std::string> paths;
    for (const auto& [path, content] : texts) paths.push_back(path);
    // Injected a second time because the manifest read above has used up the first set. The
    // announced reads then meet the same refusals from the start. If the provider asked once more
    // than the fault lasts, the batch would succeed and the blob count below would be zero instead
    // of six.
    fake_.inject(refusal);
    provider.expect_reads(kKey, paths);
    fake_.server().clear_requests();
    for (const auto& [path, content] : texts) EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, path)), content);
    EXPECT_EQ(count("POST", "/graphql"), static_cast<size_t>(refusal.times));
    EXPECT_EQ(count("GET", repo_path("git/blobs/")), texts.size());
  }
}

// A store that fails a seeded share of the requests (a 500, a rate limit naming its wait, an
// answer cut off): every read still comes through, and the only requests besides those of a
// store that fails none are the failed ones, each asked again after its pause.
TEST_F(GitHubStoreTest, ReadsComeThroughAStoreFailingASeededShareOfRequests) {
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 30; ++i) texts[fmt::format("rules/r-{:02}.md", i)] = fmt::format("rule {}\n", i);
  std::map<std::string, std::string> seeded{
      {".marrowquill", std::string(kSentinelContent)},
      {std::string(kFolder) + "manifest.json", engine_manifest(texts).to_json_pretty().value()}};
  for (const auto& [path, content] : texts) seeded[kFolder + path] = content;
  seed(seeded);
  std::vector<std::string> paths;
  for (const auto& [path, content] : texts) paths.push_back(path);
  // Each file on its own, so that a failed answer costs one repeated request.
  const auto read_everything = [&](GitHubProvider& provider) {
    const auto manifest = ASSERT_OK(provider.read_manifest(kKey));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->tracked_resources.size(), texts.size());
    for (const auto& [path, content] : texts) EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, path)), content);
  };
  // A run without failures sets the baseline. Its request count is taken before the next
  // connected() clears the log.
  GitHubProvider plain = connected();
  read_everything(plain);
  const size_t needed = fake_.requests().size();

  testing::RandomRequestFaults faults(20261217, 0.15, 5s);
  GitHubProvider failing = connected();
  // Installed after connecting, so the connection itself is spared and the failures fall on the
  // reads alone. The callback refers to a local variable while the fake belongs to the fixture, so
  // it has to be removed before the test body ends.
  fake_.fail_requests([&faults] { return faults.next(); });
  read_everything(failing);
  fake_.fail_requests(nullptr);
  // Guards the two equalities below: with no failures at all they would hold without showing
  // anything.
  EXPECT_GT(faults.failed(), 3u);
  // Every failed request costs exactly one repeat. A read that started over from the head, or that
  // fetched a neighbouring file again, would push the total above this sum. The pauses must match
  // one for one, which also means that the run without failures recorded none.
  EXPECT_EQ(fake_.requests().size(), needed + faults.failed());
  EXPECT_EQ(read_pauses_.size(), faults.failed());
}

// The paths come back relative to the project's folder. The manifest is left out because it
// describes the resources and is not one of them, and files of a neighbouring project are not
// listed.
TEST_F(GitHubStoreTest, ListsTheProjectsFilesOnly) {
  seed({{".marrowquill", std::string(kSentinelContent)},
        {"projects/acme/widgets/AGENTS.md", "a"},
        {"projects/acme/widgets/rules/x.md", "x"},
        {"projects/acme/widgets/manifest.json", "{}"},
        {"projects/acme/other/y.md", "y"}});
  GitHubProvider provider = connected();
  EXPECT_EQ(ASSERT_OK(provider.list_resources(kKey)), (std::vector<std::string>{"AGENTS.md", "rules/x.md"}));
}

TEST_F(GitHubStoreTest, ThreeChangesMakeOneCommitOnTheHead) {
  const std::string before = seed_and_head({{".marrowquill", std::string(kSentinelContent)},
                                            {"projects/acme/widgets/old.md", "old"},
                                            {"other.txt", "kept"}});
  GitHubProvider provider = connected();
  const std::vector<RemoteChange> batch{UpsertChange{"AGENTS.md", "agents", std::nullopt},
                                        UpsertChange{".cursor/rules/a.md", "rule", std::nullopt},
                                        DeleteChange{"old.md", std::nullopt}};
  const PushOutcome outcome = ASSERT_OK(provider.push_changes(kKey, batch));
  // The applied paths follow the order of the batch, not the alphabet, and include the deletion.
  // The same count of three appears in the commit message checked below.
  EXPECT_EQ(outcome.applied_paths, (std::vector<std::string>{"AGENTS.md", ".cursor/rules/a.md", "old.md"}));
  EXPECT_EQ(outcome.new_revision, fake_.head(kOwner, kRepo));
  EXPECT_EQ(count("POST", repo_path("git/commits")), 1u);
  EXPECT_EQ(count("PATCH", repo_path("git/refs")), 1u);
  // The file outside the project is still there, because the new tree is built on the head's tree
  // and names just what changes. The head's id in the commit body makes it the parent.
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)},
                                                         {"other.txt", "kept"},
                                                         {"projects/acme/widgets/.cursor/rules/a.md", "rule"},
                                                         {"projects/acme/widgets/AGENTS.md", "agents"}}));
  const auto posted = commit_body();
  EXPECT_NE(posted.find("Marrowquill sync: acme/widgets (3 changes)"), std::string::npos);
  EXPECT_NE(posted.find(before), std::string::npos);
}

TEST_F(GitHubStoreTest, SentinelIsAddedOnceInTheFirstPush) {
  seed({{"README.md", "hello"}});
  GitHubProvider provider = connected();
  ASSERT_OK(provider.push_changes(kKey, {UpsertChange{"a.md", "1", std::nullopt}}));
  EXPECT_EQ(files().at(".marrowquill"), kSentinelContent);
  EXPECT_EQ(sentinel_trees(), 1u);
  fake_.server().clear_requests();
  ASSERT_OK(provider.push_changes(kKey, {UpsertChange{"a.md", "2", std::nullopt}}));
  EXPECT_EQ(sentinel_trees(), 0u);
  // README.md, the sentinel and a.md: the second push replaced a.md and added nothing else.
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(GitHubStoreTest, MissingMainBranchIsCreatedWithAParentlessCommit) {
  fake_.seed_commit_on_branch(kOwner, kRepo, "trunk", {{"x.md", "x"}});
  GitHubProvider provider = connected();
  const PushOutcome outcome = ASSERT_OK(provider.push_changes(kKey, {UpsertChange{"a.md", "1", std::nullopt}}));
  ASSERT_TRUE(fake_.head(kOwner, kRepo).has_value());
  EXPECT_EQ(outcome.new_revision, fake_.head(kOwner, kRepo));
  // x.md from "trunk" is absent, so the new branch does not start from the other branch's content.
  // Creating a branch is a POST to the references; the PATCH used for moving an existing one must
  // not occur.
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)},
                                                         {"projects/acme/widgets/a.md", "1"}}));
  EXPECT_EQ(count("POST", repo_path("git/refs")), 1u);
  EXPECT_EQ(count("PATCH", repo_path("git/refs")), 0u);
}

TEST_F(GitHubStoreTest, RefusedUpdatesAreRetriedWithGrowingWaits) {
  struct Row {
    int refusals;
    bool succeeds;
  };
  // Five attempts are made in all. With four refusals the fifth attempt lands; with five the push
  // gives up. Both cases record the same four pauses, 50 ms times the number of the attempt just
  // refused, since nothing is waited for after the last one.
  for (const Row row : {Row{4, true}, Row{5, false}}) {
    SCOPED_TRACE(row.refusals);
    waits_.clear();
    seed({{"README.md", "r"}});
    const auto before = fake_.head(kOwner, kRepo);
    GitHubProvider provider = connected();
    fake_.inject({"PATCH", repo_path("git/refs/heads/main"), 422, R"({"message":"Update is not a fast forward"})",
                  row.refusals});
    // The two bytes of a.bin are valid UTF-8, yet the count below shows that the file is sent as a
    // blob: a zero byte is enough to keep content out of the tree request.
    const auto outcome = provider.push_changes(
        kKey, {UpsertChange{"a.md", "1", std::nullopt}, UpsertChange{"a.bin", std::string("\0\1", 2), std::nullopt}});
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{50ms, 100ms, 150ms, 200ms}));
    EXPECT_EQ(count("PATCH", repo_path("git/refs")), 5u);
    // The binary file's blob once; the text and the sentinel travel in each attempt's tree.
    EXPECT_EQ(count("POST", repo_path("git/blobs")), 1u);
    EXPECT_EQ(count("POST", repo_path("git/trees")), 5u);
    if (row.succeeds) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(files().at("projects/acme/widgets/a.md"), "1");
    } else {
      EXPECT_ERROR_CODE(outcome, ErrorCode::StaleRemoteError);
      // Giving up leaves the branch where it was. The blob and the trees already sent are not
      // reachable from any commit on it.
      EXPECT_EQ(fake_.head(kOwner, kRepo), before);
    }
  }
}

// The whole batch is checked before the first request. In the first row a good change stands ahead
// of the bad one and must not be sent on its own. Deletions are held to the same path rules as
// uploads, and the key is checked even when the paths are fine.
TEST_F(GitHubStoreTest, RefusedBatchesSendNothing) {
  struct Row {
    const char* name;
    const char* key;
    std::vector<RemoteChange> batch;
  };
  const Row rows[] = {
      {"parent segment", kKey, {UpsertChange{"a.md", "1", std::nullopt}, UpsertChange{"../x.md", "2", std::nullopt}}},
      {"deleting above the folder", kKey, {DeleteChange{"a/../../b.md", std::nullopt}}},
      {"blank key", "  ", {UpsertChange{"a.md", "1", std::nullopt}}},
      {"key leaving the projects folder", "../other", {UpsertChange{"a.md", "1", std::nullopt}}},
  };
  GitHubProvider provider = connected();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_.server().clear_requests();
    EXPECT_FALSE(provider.push_changes(row.key, row.batch).has_value());
    EXPECT_TRUE(requests().empty());
  }
}

// A public repository does not stop the provider from connecting; the refusal comes when something
// is to be written. It has its own error code, so a caller can tell it from an ordinary provider
// error.
TEST_F(GitHubStoreTest, PublicRepositoryIsRefusedBeforeAnyBlob) {
  seed({{"README.md", "r"}});
  fake_.set_private(kOwner, kRepo, false);
  GitHubProvider provider = connected();
  EXPECT_ERROR(provider.push_changes(kKey, {UpsertChange{"a.md", "1", std::nullopt}}), ErrorCode::SecurityViolation,
               "Repository 'octo-user/context' is public. Marrowquill context synchronization requires private "
               "repositories.");
  EXPECT_EQ(count("POST", repo_path("git/blobs")), 0u);
}

// The service refuses a whole tree if it deletes a path the base does not hold, so such deletions
// have to be taken out before the tree is sent. They are still reported as applied, because the
// state the caller asked for is already there.
TEST_F(GitHubStoreTest, DeletionsOfPathsAbsentFromTheHeadAreDropped) {
  seed({{".marrowquill", std::string(kSentinelContent)}, {"projects/acme/widgets/a.md", "a"}});
  GitHubProvider provider = connected();
  // Only absent paths: they count as applied, and no commit is made.
  const auto head = fake_.head(kOwner, kRepo);
  const PushOutcome gone = ASSERT_OK(provider.push_changes(kKey, {DeleteChange{"never.md", std::nullopt}}));
  EXPECT_EQ(gone.applied_paths, std::vector<std::string>{"never.md"});
  // With nothing to commit, the outcome names the existing head, so the caller still learns which
  // revision its batch corresponds to.
  EXPECT_EQ(gone.new_revision, head);
  EXPECT_EQ(count("POST", repo_path("git/commits")), 0u);
  ASSERT_OK(provider.delete_resources(kKey, {"never.md", "also-never.md"}));
  EXPECT_EQ(fake_.head(kOwner, kRepo), head);
  // Mixed with real changes: the rest of the batch, manifest included, still lands.
  const auto manifest = engine_manifest({{"b.md", "b"}});
  const PushOutcome mixed = ASSERT_OK(
      provider.push_changes(kKey, {DeleteChange{"never.md", std::nullopt}, DeleteChange{"a.md", std::nullopt},
                                   UpsertChange{"b.md", "b", std::nullopt},
                                   UpsertChange{"manifest.json", manifest.to_json_pretty().value(), std::nullopt}}));
  // Two deletions, one file and the manifest. The deletion that was dropped is counted with the
  // rest.
  EXPECT_EQ(mixed.applied_paths.size(), 4u);
  const auto now = files();
  EXPECT_FALSE(now.contains("projects/acme/widgets/a.md"));
  EXPECT_EQ(now.at("projects/acme/widgets/b.md"), "b");
  EXPECT_TRUE(now.contains("projects/acme/widgets/manifest.json"));
}

// A branch without the sentinel gets it even from a batch whose only change is a deletion of a
// path the branch does not hold; with the sentinel there, such a batch makes no commit.
TEST_F(GitHubStoreTest, ADeletionOfAnAbsentPathStillAddsAMissingSentinel) {
  seed({{"projects/acme/widgets/a.md", "a"}});
  GitHubProvider provider = connected();
  const PushOutcome outcome = ASSERT_OK(provider.push_changes(kKey, {DeleteChange{"never.md", std::nullopt}}));
  EXPECT_EQ(outcome.applied_paths, std::vector<std::string>{"never.md"});
  EXPECT_EQ(outcome.new_revision, fake_.head(kOwner, kRepo));
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)},
                                                         {"projects/acme/widgets/a.md", "a"}}));
  // The first batch has added the sentinel, so the same deletion now leaves nothing to change and
  // no commit is made.
  fake_.server().clear_requests();
  ASSERT_OK(provider.delete_resources(kKey, {"never.md"}));
  EXPECT_EQ(count("POST", repo_path("git/commits")), 0u);
}

TEST_F(GitHubStoreTest, AnotherDevicesNewerManifestStopsTheRebuild) {
  seed({{".marrowquill", std::string(kSentinelContent)}});
  GitHubProvider provider = connected();
  // This read finds no manifest, and that is the state the push is planned on. The push compares
  // the head's manifest with it before committing.
  ASSERT_OK(provider.read_manifest(kKey));
  // The other device commits its manifest between this push's head read and its branch update.
  const std::string theirs = engine_manifest({{"theirs.md", "t"}}).to_json_pretty().value();
  fake_.race_next_update(
      kOwner, kRepo,
      {{"projects/acme/widgets/manifest.json", theirs}, {"projects/acme/widgets/theirs.md", std::string("t")}});
  const auto mine = engine_manifest({{"mine.md", "m"}});
  EXPECT_ERROR_CODE(provider.push_changes(kKey, sync_batch({{"mine.md", "m"}}, mine)), ErrorCode::StaleRemoteError);
  EXPECT_EQ(files().at("projects/acme/widgets/manifest.json"), theirs);
  // One pause shows the path taken: the first branch update lost the race, the push waited once,
  // saw the other manifest on the new head and stopped. It did not use up its five attempts, as
  // waiting longer cannot make the plan valid again.
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{50ms});
  // A batch without the manifest is rebuilt on the new head as before.
  fake_.race_next_update(kOwner, kRepo, {{"elsewhere.md", std::string("e")}});
  ASSERT_OK(provider.push_changes(kKey, {UpsertChange{"mine.md", "m", std::nullopt}}));
  EXPECT_EQ(files().at("elsewhere.md"), "e");
  EXPECT_EQ(files().at("projects/acme/widgets/mine.md"), "m");
}

TEST_F(GitHubStoreTest, ManifestChangedSinceTheReadIsNotOverwritten) {
  seed({{".marrowquill", std::string(kSentinelContent)}});
  GitHubProvider provider = connected();
  ASSERT_OK(provider.read_manifest(kKey));
  const std::string theirs = engine_manifest({{"theirs.md", "t"}}).to_json_pretty().value();
  // Unlike the race above, the other device's commit lands before the push begins, so the very
  // first look at the head already shows a manifest other than the one that was read.
  seed({{".marrowquill", std::string(kSentinelContent)}, {"projects/acme/widgets/manifest.json", theirs}});
  EXPECT_ERROR_CODE(provider.push_changes(kKey, sync_batch({}, engine_manifest({}))), ErrorCode::StaleRemoteError);
  EXPECT_EQ(files().at("projects/acme/widgets/manifest.json"), theirs);
  // Planning again on the new manifest lets the push through, and a second push of the same
  // run plans on what the first one wrote.
  ASSERT_OK(provider.read_manifest(kKey));
  ASSERT_OK(provider.push_changes(kKey, sync_batch({{"a.md", "1"}}, engine_manifest({{"a.md", "1"}}))));
  ASSERT_OK(provider.push_changes(kKey, sync_batch({{"a.md", "2"}}, engine_manifest({{"a.md", "2"}}))));
  EXPECT_EQ(files().at("projects/acme/widgets/a.md"), "2");
}

// Stores sharing the container's parse cache fetch the manifest blob once per blob id: the
// next pass's store takes the manifest parsed before, and a new manifest blob is fetched.
TEST_F(GitHubStoreTest, AManifestBlobIsFetchedOncePerBlobId) {
  const auto one = engine_manifest({{"a.md", "a"}});
  const auto two = engine_manifest({{"b.md", "b"}});
  seed({{".marrowquill", std::string(kSentinelContent)},
        {"projects/acme/widgets/manifest.json", one.to_json_pretty().value()},
        {"projects/acme/widgets/a.md", "a"}});
  const auto cache = std::make_shared<ManifestParseCache>();
  // Builds a new provider for each pass, as separate sync runs would, with just the cache shared
  // between them. It does not clear the log, which is why blobs are counted as a difference before
  // and after a read.
  const auto pass_store = [&] {
    GitHubProvider provider = GitHubProvider::create(
        client_,
        StoreArguments{kStoreConnectionId, fmt::format("{}/{}", kOwner, kRepo), std::nullopt, credentials_, cache},
        [this](std::chrono::milliseconds wait) { waits_.push_back(wait); });
    EXPECT_OK(provider.connect());
    return provider;
  };
  // Each read also fetches the blob of every file the manifest names without a blob id.
  const auto blob_reads_of = [&](const std::function<void()>& read) {
    const size_t before = count("GET", repo_path("git/blobs/"));
    read();
    return count("GET", repo_path("git/blobs/")) - before;
  };
  std::optional<model::CloudManifest> handed_out;
  const size_t first_read = blob_reads_of([&] { handed_out = pass_store().read_manifest(kKey).value(); });
  EXPECT_EQ(handed_out, one);
  // The number is compared with the first read and must be lower by exactly one, the manifest
  // blob. The file named in the manifest has no recorded blob id, so its own blob is still fetched
  // in both passes.
  EXPECT_EQ(blob_reads_of([&] { handed_out = pass_store().read_manifest(kKey).value(); }), first_read - 1)
      << "the manifest blob is not fetched again";
  EXPECT_EQ(handed_out, one);
  // Callers get a copy of the cached manifest. If the cache handed out the object it keeps, this
  // edit would show up in the next store's read.
  handed_out->project_identity = "edited";
  EXPECT_EQ(ASSERT_OK(pass_store().read_manifest(kKey)), one);

  seed({{".marrowquill", std::string(kSentinelContent)},
        {"projects/acme/widgets/manifest.json", two.to_json_pretty().value()},
        {"projects/acme/widgets/b.md", "b"}});
  // The cache goes by blob id, so a changed manifest costs a full read again. The second manifest
  // also names one file, which keeps the two counts comparable.
  EXPECT_EQ(blob_reads_of([&] { handed_out = pass_store().read_manifest(kKey).value(); }), first_read);
  EXPECT_EQ(handed_out, two);
}

TEST_F(GitHubStoreTest, ManifestAddedAfterAReadOfAMissingBranchIsNotOverwritten) {
  fake_.seed_commit_on_branch(kOwner, kRepo, "trunk", {{"x.md", "x"}});
  GitHubProvider provider = connected();
  // Finding no branch is remembered as having read "no manifest". When the branch then appears
  // with one, the push sees a change and refuses, just as it would if the branch had existed
  // during the read.
  EXPECT_EQ(ASSERT_OK(provider.read_manifest(kKey)), std::nullopt);
  const std::string theirs = engine_manifest({{"theirs.md", "t"}}).to_json_pretty().value();
  seed({{"projects/acme/widgets/manifest.json", theirs}});
  EXPECT_ERROR_CODE(provider.push_changes(kKey, sync_batch({}, engine_manifest({}))), ErrorCode::StaleRemoteError);
  EXPECT_EQ(files().at("projects/acme/widgets/manifest.json"), theirs);
}

// --- manifest, resources ---

TEST_F(GitHubStoreTest, ReadWithoutMainOrProjectGivesNoManifest) {
  GitHubProvider provider = connected();
  fake_.seed_commit_on_branch(kOwner, kRepo, "trunk", {{"x.md", "x"}});
  EXPECT_EQ(ASSERT_OK(provider.read_manifest(kKey)), std::nullopt);
  EXPECT_ERROR_CODE(provider.read_resource(kKey, "x.md"), ErrorCode::NotFound);
  seed({{"projects/other/manifest.json", "{}"}});
  EXPECT_EQ(ASSERT_OK(provider.read_manifest(kKey)), std::nullopt);
  // The path is trimmed before it is looked up, while the message also keeps the name as the
  // caller gave it. Both forms therefore appear in the text.
  EXPECT_ERROR(provider.read_resource(kKey, " a.md"), ErrorCode::NotFound,
               "Resource ' a.md' not found in remote repository at 'projects/acme/widgets/a.md'");
}

// Without branch "main" no file can be read, and that is what a read says, not that the file is
// missing; an empty repository has no branch either.
TEST_F(GitHubStoreTest, AReadWithoutTheBranchNamesTheBranch) {
  GitHubProvider provider = connected();
  // The file exists under the right path, but on another branch. The store reads "main" alone and
  // does not fall back to a branch that happens to hold the file.
  fake_.seed_commit_on_branch(kOwner, kRepo, "trunk", {{"projects/acme/widgets/a.md", "a"}});
  EXPECT_ERROR(provider.read_resource(kKey, "a.md"), ErrorCode::NotFound,
               "Git branch reference 'heads/main' not found for repo 'octo-user/context'");
  fake_.add_repository(kOwner, "empty");
  GitHubProvider empty = GitHubProvider::create(
      client_, StoreArguments{kStoreConnectionId, fmt::format("{}/empty", kOwner), std::nullopt, credentials_});
  ASSERT_OK(empty.connect());
  EXPECT_ERROR(empty.read_resource(kKey, "a.md"), ErrorCode::NotFound,
               "Git branch reference 'heads/main' not found for repo 'octo-user/empty'");
}

TEST_F(GitHubStoreTest, DirectRemoteEditsAreDetected) {
  seed({{".marrowquill", std::string(kSentinelContent)}});
  GitHubProvider provider = connected();
  const std::map<std::string, std::string> pushed{{"AGENTS.md", "agents v1"}, {"CLAUDE.md", "claude"}};
  ASSERT_OK(provider.push_changes(kKey, sync_batch(pushed, engine_manifest(pushed))));
  // Someone edits AGENTS.md and adds a rule on GitHub itself, plus a file in a dependency folder.
  auto remote = files();
  // The manifest in this map is the one the push wrote and is left as it was. The edits can
  // therefore be noticed only by comparing the blob ids it records with those in the tree, as
  // happens when somebody commits through GitHub's own pages.
  remote["projects/acme/widgets/AGENTS.md"] = "agents v2";
  remote["projects/acme/widgets/.cursor/rules/new.md"] = "new rule";
  remote["projects/acme/widgets/node_modules/pkg/README.md"] = "ignored";
  seed(remote);

  // A second provider, so nothing remembered from the push can help: the edits have to be found
  // from the branch alone.
  GitHubProvider reader = connected();
  const auto manifest = ASSERT_OK(reader.read_manifest(kKey));
  ASSERT_TRUE(manifest.has_value());
  struct Expected {
    const char* path;
    const char* content;
    bool direct_edit;
  };
  const Expected rows[] = {
      {"AGENTS.md", "agents v2", true}, {"CLAUDE.md", "claude", false}, {".cursor/rules/new.md", "new rule", true}};
  // Four files lie in the folder beside the manifest, but three are expected: the one under
  // node_modules is ignored even though it is new and listed nowhere.
  ASSERT_EQ(manifest->tracked_resources.size(), std::size(rows));
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.path);
    const auto found = std::find_if(manifest->tracked_resources.begin(), manifest->tracked_resources.end(),
                                    [&](const auto& r) { return r.relative_path == row.path; });
    ASSERT_NE(found, manifest->tracked_resources.end());
    EXPECT_TRUE(hash_names_digest(found->hash, util::compute_content_hash(row.content)));
    const auto origin = found->metadata ? found->metadata->value("origin", "") : "";
    EXPECT_EQ(origin == "direct_remote_edit", row.direct_edit);
    // A direct edit came after the manifest that lists the file: it is decided on that one.
    if (row.direct_edit) {
      EXPECT_EQ(found->based_on, manifest->stored_id.id);
    }
    if (row.direct_edit) {
      // The metadata is compared as a whole. For AGENTS.md this means that the blob id recorded by
      // the push is replaced by the id of the edited bytes, with no other key left over.
      EXPECT_EQ(*found->metadata, (model::json::Json{{"origin", "direct_remote_edit"},
                                                     {"github_blob_sha", FakeGitHub::blob_sha(row.content)}}));
      EXPECT_EQ(found->size_bytes, std::string_view(row.content).size());
    }
  }
  EXPECT_EQ(ASSERT_OK(reader.read_resource(kKey, "AGENTS.md")), "agents v2");
}

TEST_F(GitHubStoreTest, FilesWithoutAManifestBecomeANewOne) {
  seed({{"projects/acme/widgets/AGENTS.md", "a"}});
  GitHubProvider provider = connected();
  const auto manifest = ASSERT_OK(provider.read_manifest(kKey));
  ASSERT_TRUE(manifest.has_value());
  // Without a stored manifest the identity comes from the key the caller passed, and there is no
  // project name to take from anywhere. The file is marked as a direct edit because no manifest
  // accounts for it.
  EXPECT_EQ(manifest->project_identity, kKey);
  EXPECT_EQ(manifest->project_name, std::nullopt);
  ASSERT_EQ(manifest->tracked_resources.size(), 1u);
  EXPECT_EQ(manifest->tracked_resources[0].metadata->value("origin", ""), "direct_remote_edit");
}

TEST_F(GitHubStoreTest, ManifestThatIsNotUtf8IsRefused) {
  // The bytes 0xFF and 0xFE do not occur in UTF-8 at all. The manifest is refused as unreadable;
  // treating it as absent would let a push replace it. The check on the message covers just its
  // beginning, since the rest depends on the decoder.
  seed({{"projects/acme/widgets/manifest.json", "\xff\xfe{}"}});
  GitHubProvider provider = connected();
  const auto manifest = provider.read_manifest(kKey);
  EXPECT_ERROR_CODE(manifest, ErrorCode::SerializationError);
  EXPECT_TRUE(manifest.error().message.starts_with("Invalid UTF-8 in remote manifest.json: "));
}

// A sync of files the app pushed itself reads the head and the manifest only: the manifest
// records each pushed blob's id, so the files are known unchanged without being downloaded.
TEST_F(GitHubStoreTest, NoOpReadDownloadsNoPushedFile) {
  seed({{".marrowquill", std::string(kSentinelContent)}});
  std::map<std::string, std::string> tracked;
  for (int i = 0; i < 12; ++i) tracked[fmt::format("rules/r{}.md", i)] = fmt::format("rule {}", i);
  GitHubProvider first = connected();
  ASSERT_OK(first.read_manifest(kKey));
  ASSERT_OK(first.push_changes(kKey, sync_batch(tracked, engine_manifest(tracked))));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    GitHubProvider next = connected();
    const auto manifest = ASSERT_OK(next.read_manifest(kKey));
    // The reference, the commit, the tree and the manifest blob. Any download of one of the twelve
    // files would raise the number.
    EXPECT_EQ(requests().size(), 4u) << fmt::format("{}", fmt::join(requests(), "\n"));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->tracked_resources.size(), tracked.size());
    for (const auto& resource : manifest->tracked_resources) {
      EXPECT_FALSE(resource.metadata->contains("origin")) << resource.relative_path;
    }
    // Changing two files (the engine's manifest carries no blob ids) keeps the next read at four.
    tracked[fmt::format("rules/r{}.md", round)] = fmt::format("changed {}", round);
    tracked["rules/r5.md"] = fmt::format("also {}", round);
    fake_.server().clear_requests();
    // The batch carries two files while the manifest names twelve, none with a blob id. The push
    // has to record ids for the ten unchanged files as well; otherwise the next round would have
    // to download them and its count would rise above four.
    ASSERT_OK(next.push_changes(
        kKey, sync_batch({{fmt::format("rules/r{}.md", round), tracked[fmt::format("rules/r{}.md", round)]},
                          {"rules/r5.md", tracked["rules/r5.md"]}},
                         engine_manifest(tracked))));
    // The two files and the manifest travel in the tree request.
    EXPECT_EQ(count("POST", repo_path("git/blobs")), 0u);
    EXPECT_EQ(count("POST", repo_path("git/trees")), 1u);
  }
}

// --- listings GitHub cuts short ---

// A store whose recursive listing, cut at six entries, stops inside another project that
// sorts first, before any file of this one; the project's own listing is cut too, and its
// folder "rules" is listed whole only on its own. No folder holds more than six entries.
class GitHubCutListingTest : public GitHubStoreTest {
 protected:
  static constexpr size_t kListingLimit = 6;

  GitHubCutListingTest() {
    // Folders count as entries in a recursive listing. Here the first six are the sentinel,
    // "projects", "projects/aaa", its manifest.json, one.md and three.md, so the cut falls before
    // two.md and nothing under "acme" is named. The project's own listing has seven entries and is
    // cut as well, while "rules" has four and fits.
    std::map<std::string, std::string> stored{{".marrowquill", std::string(kSentinelContent)},
                                              {"projects/aaa/manifest.json", "{}"},
                                              {"projects/aaa/one.md", "1"},
                                              {"projects/aaa/three.md", "3"},
                                              {"projects/aaa/two.md", "2"}};
    for (const auto& [path, content] : project_) stored[kFolder + path] = content;
    stored[std::string(kFolder) + "manifest.json"] = manifest_.to_json_pretty().value();
    seed(stored);
    fake_.set_tree_listing_limit(kListingLimit);
  }

  std::vector<std::string> project_paths() const {
    std::vector<std::string> paths;
    for (const auto& [path, content] : project_) paths.push_back(path);
    return paths;
  }
  size_t listings() const { return count("GET", repo_path("git/trees/")); }

  const std::map<std::string, std::string> project_{
      {"AGENTS.md", "agents"}, {"rules/a.md", "rule a"}, {"rules/b.md", "rule b"}, {"rules/deep/c.md", "rule c"}};
  // Built from project_, so it has to stay declared after it: members are initialised in the order
  // of their declaration. Keeping one value lets a test compare what it reads with exactly what
  // was seeded.
  const model::CloudManifest manifest_ = engine_manifest(project_);
};

// The manifest, the project's files and each file's bytes are all found, though the head's
// listing named none of them; the listing made whole is kept for the store's later reads.
TEST_F(GitHubCutListingTest, EveryFileOfTheProjectIsSeen) {
  GitHubProvider provider = connected();
  // Equality with the seeded manifest says two things: no file was lost behind the cut, and none
  // was taken for a direct edit.
  EXPECT_EQ(ASSERT_OK(provider.read_manifest(kKey)), manifest_);
  const size_t listed = listings();
  // An upper bound rather than an exact number, which leaves the order of the walk through the
  // folders open. The exact check comes below: the later reads must add no listing at all.
  EXPECT_LE(listed, 8u) << ::testing::PrintToString(requests());
  EXPECT_EQ(ASSERT_OK(provider.list_resources(kKey)), project_paths());
  for (const auto& [path, content] : project_) EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, path)), content);
  EXPECT_EQ(listings(), listed) << ::testing::PrintToString(requests());

  // Each read on its own, in a store that read nothing before.
  EXPECT_EQ(ASSERT_OK(connected().list_resources(kKey)), project_paths());
  EXPECT_EQ(ASSERT_OK(connected().read_resource(kKey, "rules/deep/c.md")), "rule c");
  // Since the folder could be listed whole, an absent file is reported as not found and not as a
  // failed listing.
  EXPECT_ERROR_CODE(connected().read_resource(kKey, "rules/none.md"), ErrorCode::NotFound);
  EXPECT_EQ(ASSERT_OK(connected().discover_workspaces()), (std::vector<std::string>{"aaa", "acme/widgets"}));
}

TEST_F(GitHubCutListingTest, TheSentinelBehindACutIsFound) {
  std::map<std::string, std::string> stored{{".marrowquill", std::string(kSentinelContent)}};
  // "-" sorts before ".": these come first in the listing and fill it.
  for (int i = 0; i < 8; ++i) stored[fmt::format("-notes/{}.md", i)] = 'n';
  seed(stored);
  EXPECT_TRUE(ASSERT_OK(connected().is_context_store_initialized()));
  GitHubProvider provider = connected();
  ASSERT_OK(provider.initialize_context_store());
  EXPECT_EQ(count("POST", repo_path("git/commits")), 0u) << "an initialised store is not initialised again";
}

// A push on a head read afresh (another device moved the branch elsewhere) checks the manifest
// the cut listing left out, drops a deletion of a path the project does not hold instead of
// having the whole tree refused, and still deletes a file it does hold.
TEST_F(GitHubCutListingTest, APushOnAMovedBranchSeesTheProjectWhole) {
  GitHubProvider provider = connected();
  ASSERT_OK(provider.read_manifest(kKey));
  auto stored = files();
  stored["projects/aaa/four.md"] = "4";
  // The listing the provider made for its first read belongs to the old head. The push below must
  // list the new one, or it would judge the manifest and the deletions by outdated content.
  seed(stored);

  std::map<std::string, std::string> next = project_;
  next["rules/a.md"] = "rule a, edited";
  next.erase("rules/b.md");
  // One file is uploaded, while the manifest names the three that remain after the edit and the
  // deletion. Of the two deletions added next, the first is held by the project and the second is
  // not.
  auto batch = sync_batch({{"rules/a.md", next["rules/a.md"]}}, engine_manifest(next));
  batch.push_back(DeleteChange{"rules/b.md", std::nullopt});
  batch.push_back(DeleteChange{"never.md", std::nullopt});
  ASSERT_OK(provider.push_changes(kKey, batch));
  const auto now = files();
  EXPECT_EQ(now.at(std::string(kFolder) + "rules/a.md"), "rule a, edited");
  EXPECT_FALSE(now.contains(std::string(kFolder) + "rules/b.md"));
  EXPECT_EQ(now.at("projects/aaa/four.md"), "4");

  // Another device's manifest behind the cut still stops a push planned on the one before.
  const std::string theirs = engine_manifest({{"theirs.md", "t"}}).to_json_pretty().value();
  auto moved = files();
  moved[std::string(kFolder) + "manifest.json"] = theirs;
  seed(moved);
  EXPECT_ERROR_CODE(provider.push_changes(kKey, sync_batch({}, engine_manifest(next))), ErrorCode::StaleRemoteError);
  EXPECT_EQ(files().at(std::string(kFolder) + "manifest.json"), theirs);
}

// A folder whose own level is cut short cannot be listed whole: its reads fail rather than
// answer with part of it.
TEST_F(GitHubCutListingTest, AListingThatCannotBeMadeWholeFailsTheRead) {
  // The root level alone has two entries, the sentinel and "projects", so even the smallest
  // listing is cut. A short answer must not be accepted, because files that are merely unlisted
  // would look deleted to the caller.
  fake_.set_tree_listing_limit(1);
  EXPECT_ERROR_CODE(connected().read_manifest(kKey), ErrorCode::ProviderError);
  EXPECT_ERROR_CODE(connected().list_resources(kKey), ErrorCode::ProviderError);
  EXPECT_ERROR_CODE(connected().discover_workspaces(), ErrorCode::ProviderError);
}

// --- a repository without commits ---

TEST_F(GitHubStoreTest, AnEmptyRepositoryIsAnEmptyStoreAndTheFirstPushStartsIt) {
  // No commit at all: the service answers every git data request with 409.
  GitHubProvider provider = connected();
  // The reads turn the service's 409 into ordinary answers: no manifest, not initialised, no
  // workspaces. Reading one named file is still an error, since there is no empty value it could
  // return.
  EXPECT_EQ(ASSERT_OK(provider.read_manifest(kKey)), std::nullopt);
  EXPECT_FALSE(ASSERT_OK(provider.is_context_store_initialized()));
  EXPECT_TRUE(ASSERT_OK(provider.discover_workspaces()).empty());
  EXPECT_ERROR_CODE(provider.read_resource(kKey, "AGENTS.md"), ErrorCode::NotFound);

  const std::map<std::string, std::string> pushed{{"AGENTS.md", "agents"}};
  const PushOutcome outcome = ASSERT_OK(provider.push_changes(kKey, sync_batch(pushed, engine_manifest(pushed))));
  ASSERT_TRUE(fake_.head(kOwner, kRepo).has_value());
  EXPECT_EQ(outcome.new_revision, fake_.head(kOwner, kRepo));
  const auto stored = files();
  EXPECT_EQ(stored.at(".marrowquill"), kSentinelContent);
  EXPECT_EQ(stored.at("projects/acme/widgets/AGENTS.md"), "agents");
  EXPECT_TRUE(stored.contains("projects/acme/widgets/manifest.json"));
  // The first commit is made through the contents endpoint, which works without an existing
  // commit, and it holds the sentinel. The pushed files follow as a normal commit on top, so this
  // request must occur once.
  EXPECT_EQ(count("PUT", repo_path("contents/.marrowquill")), 1u);
  // From here on it is a repository like any other.
  fake_.server().clear_requests();
  EXPECT_TRUE(ASSERT_OK(provider.read_manifest(kKey)).has_value());
  EXPECT_EQ(ASSERT_OK(provider.read_resource(kKey, "AGENTS.md")), "agents");
  EXPECT_EQ(count("PUT", repo_path("contents/")), 0u);
}

TEST_F(GitHubStoreTest, InitialisationStartsAnEmptyRepositoryOnMainWhateverItsDefaultBranch) {
  for (const char* default_branch : {"main", "trunk"}) {
    SCOPED_TRACE(default_branch);
    const std::string name = fmt::format("empty-{}", default_branch);
    fake_.add_repository(kOwner, name);
    // A contents request that names no branch commits to the repository's default one. With
    // "trunk" as the default, the store has to name "main" itself, or its first commit would land
    // where it does not look.
    fake_.set_default_branch(kOwner, name, default_branch);
    GitHubProvider provider = store(fmt::format("{}/{}", kOwner, name));
    ASSERT_OK(provider.connect());
    EXPECT_FALSE(ASSERT_OK(provider.is_context_store_initialized()));
    ASSERT_OK(provider.initialize_context_store());
    const auto head = fake_.head(kOwner, name);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(fake_.files_at(kOwner, name, *head),
              (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)}}));
    EXPECT_TRUE(ASSERT_OK(provider.is_context_store_initialized()));
  }
}

TEST_F(GitHubStoreTest, AnotherDeviceStartingTheRepositoryFirstIsNoFailure) {
  // This push still sees the repository empty, while the other device's first commit has landed.
  seed({{".marrowquill", std::string(kSentinelContent)}, {"projects/acme/widgets/theirs.md", "t"}});
  GitHubProvider provider = connected();
  fake_.inject({"POST", repo_path("git/blobs"), 409, R"({"message":"Git Repository is empty."})", 1});
  ASSERT_OK(provider.push_changes(kKey, {UpsertChange{"a.md", "1", std::nullopt}}));
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)},
                                                         {"projects/acme/widgets/a.md", "1"},
                                                         {"projects/acme/widgets/theirs.md", "t"}}));
}

// Another device made the store's branch between this one's look and its creation: the push
// and the initialisation try again instead of failing.
TEST_F(GitHubStoreTest, AnotherDeviceCreatingTheBranchFirstIsARefusalToRetryOn) {
  const std::pair<const char*, std::function<std::optional<AppError>(GitHubProvider&)>> rows[] = {
      {"push",
       [](auto& p) {
         return error_of(p.push_changes(kKey, {UpsertChange{"a.md", "1", std::nullopt}}));
       }},
      {"initialisation", [](auto& p) { return error_of(p.initialize_context_store()); }},
  };
  for (const auto& [name, act] : rows) {
    SCOPED_TRACE(name);
    // Each row has its own repository, because the first row creates the branch and would leave
    // the second nothing to create.
    const std::string repository = fmt::format("branchless-{}", name);
    fake_.add_repository(kOwner, repository);
    fake_.seed_commit_on_branch(kOwner, repository, "trunk", {{".marrowquill", std::string(kSentinelContent)}});
    GitHubProvider provider = store(fmt::format("{}/{}", kOwner, repository));
    ASSERT_OK(provider.connect());
    // The fake refuses once but does not really create the branch. The second attempt therefore
    // finds it absent still and creates it, so the head must exist at the end.
    fake_.inject({"POST", fmt::format("/repos/{}/{}/git/refs", kOwner, repository), 422,
                  R"({"message":"Reference already exists"})", 1});
    const auto error = act(provider);
    // The streamed text is built only if the expectation fails, which is exactly when the optional
    // holds an error to read.
    EXPECT_FALSE(error.has_value()) << error->to_debug_text();
    EXPECT_TRUE(fake_.head(kOwner, repository).has_value());
  }
}

// --- context repository ---

TEST_F(GitHubStoreTest, InitialisationCreatesMainWithOnlyTheSentinel) {
  fake_.seed_commit_on_branch(kOwner, kRepo, "trunk", {{"x.md", "x"}});
  GitHubProvider provider = connected();
  EXPECT_FALSE(ASSERT_OK(provider.is_context_store_initialized()));
  EXPECT_TRUE(ASSERT_OK(provider.discover_workspaces()).empty());
  ASSERT_OK(provider.initialize_context_store());
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)}}));
  EXPECT_TRUE(ASSERT_OK(provider.is_context_store_initialized()));
}

TEST_F(GitHubStoreTest, InitialisationKeepsFilesAndRunsOnce) {
  // A file of the sentinel's name in a subfolder does not mark the repository as initialised; it
  // has to lie at the root. It is kept as an ordinary file.
  const std::string head = seed_and_head({{"a.md", "a"}, {"sub/.marrowquill", "not at the root"}});
  GitHubProvider provider = connected();
  EXPECT_FALSE(ASSERT_OK(provider.is_context_store_initialized()));
  ASSERT_OK(provider.initialize_context_store());
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{".marrowquill", std::string(kSentinelContent)},
                                                         {"a.md", "a"},
                                                         {"sub/.marrowquill", "not at the root"}}));
  const auto posted = commit_body();
  EXPECT_NE(posted.find("Marrowquill initialize context repository"), std::string::npos);
  EXPECT_NE(posted.find(head), std::string::npos);
  fake_.server().clear_requests();
  // Finding the sentinel ends the call: no blob, no privacy lookup and no commit, just the three
  // reads checked below.
  ASSERT_OK(provider.initialize_context_store());
  // Only the probe: reference, commit, tree.
  const auto probe = requests();
  ASSERT_EQ(probe.size(), 3u);
  EXPECT_EQ(probe[0], "GET " + repo_path("git/ref/heads/main"));
  EXPECT_TRUE(probe[1].starts_with("GET " + repo_path("git/commits/")));
  EXPECT_TRUE(probe[2].starts_with("GET " + repo_path("git/trees/")));
}

TEST_F(GitHubStoreTest, InitialisationRefusalsAndPublicRepositories) {
  seed({{"a.md", "a"}});
  GitHubProvider provider = connected();
  // A 409 on the branch update is retried just like the 422 in the push test, with the same
  // pauses. Five refusals use up all attempts, so the call fails.
  fake_.inject({"PATCH", repo_path("git/refs/heads/main"), 409, R"({"message":"Conflict"})", 5});
  EXPECT_FALSE(provider.initialize_context_store().has_value());
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{50ms, 100ms, 150ms, 200ms}));
  // Initialisation sends the sentinel as a blob, whereas a push puts it inside the tree request.
  // One upload serves all five attempts, since the blob does not depend on the head.
  EXPECT_EQ(count("POST", repo_path("git/blobs")), 1u);

  // The repository becomes public while the provider is already in use. The refusal below shows
  // that the setting is looked up for this call and not remembered from the time of connecting.
  fake_.set_private(kOwner, kRepo, false);
  fake_.server().clear_requests();
  EXPECT_ERROR_CODE(provider.initialize_context_store(), ErrorCode::SecurityViolation);
  EXPECT_EQ(count("POST", repo_path("git/blobs")), 0u);
}

TEST_F(GitHubStoreTest, DiscoveryListsManifestKeysSorted) {
  // The key is whatever stands between "projects/" and "/manifest.json". It may span several
  // folders and is given as it stands, blanks included, so " spaced " sorts before "a". A manifest
  // directly under "projects" has no key and is skipped, as is one outside that folder.
  seed({{"projects/b/c/manifest.json", "{}"},
        {"projects/a/manifest.json", "{}"},
        {"projects/a/AGENTS.md", "x"},
        {"projects/manifest.json", "{}"},
        {"projects/ spaced /manifest.json", "{}"},
        {"elsewhere/x/manifest.json", "{}"}});
  GitHubProvider provider = connected();
  EXPECT_EQ(ASSERT_OK(provider.discover_workspaces()), (std::vector<std::string>{" spaced ", "a", "b/c"}));
}

}  // namespace
}  // namespace mq::provider::github
