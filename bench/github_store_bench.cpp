// Requests a GitHub store sends per sync against the loopback fake, for F = 10, 50 and 200
// tracked files the app pushed itself. GitHub allows 5,000 requests an hour, and a project on a
// 60-second interval syncs 60 times an hour, so the counts matter more than the wall time:
//   noop_requests: one no-op sync (the manifest read; nothing to push);
//   push_requests: a push of k changed files with the manifest;
//   read_after_push_requests: the next no-op sync after that push.
// Both must stay independent of F.

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/provider/github/store.h"
#include "core/util/content_hash.h"
#include "fakes/fake_github.h"
#include "fakes/in_memory_credential_store.h"

namespace {

using mq::provider::RemoteChange;
using mq::provider::UpsertChange;
using mq::provider::github::GitHubProvider;
using mq::testing::FakeGitHub;

constexpr const char* kKey = "bench/project";

using mq::bench::must;

// A client pointed at the fake, credentials holding its token, and a store connected with both.
mq::provider::GitHubClient fake_client(const FakeGitHub& fake) {
  mq::provider::GitHubClient client;
  client.api_base = fake.base_url();
  client.web_base = fake.base_url();
  return client;
}

std::shared_ptr<mq::testing::InMemoryCredentialStore> signed_in_credentials() {
  auto credentials = std::make_shared<mq::testing::InMemoryCredentialStore>();
  must(credentials->store_secret(mq::provider::kCredentialService, mq::provider::github_credential_account("conn"),
                                 FakeGitHub::kToken));
  return credentials;
}

GitHubProvider connected_store(const mq::provider::GitHubClient& client,
                               const std::shared_ptr<mq::testing::InMemoryCredentialStore>& credentials) {
  GitHubProvider store = GitHubProvider::create(
      client, mq::provider::StoreArguments{"conn", "octo-user/context", std::nullopt, credentials},
      [](std::chrono::milliseconds) {});
  must(store.connect());
  return store;
}

struct Setup {
  FakeGitHub fake;
  mq::provider::GitHubClient client = fake_client(fake);
  std::shared_ptr<mq::testing::InMemoryCredentialStore> credentials = signed_in_credentials();
  std::map<std::string, std::string> files;

  explicit Setup(int file_count) {
    fake.add_token(std::string(FakeGitHub::kToken));
    fake.add_repository("octo-user", "context");
    fake.seed_commit("octo-user", "context", {{".marrowquill", "marrowquill-context-repo\nschema_version: 1\n"}});
    for (int i = 0; i < file_count; ++i) files[fmt::format("rules/rule-{:03}.md", i)] = fmt::format("rule {}\n", i);
    GitHubProvider store = connected();
    must(store.read_manifest(kKey));
    must(store.push_changes(kKey, batch(files)));
  }

  GitHubProvider connected() const { return connected_store(client, credentials); }

  // The engine's batch: the changed files, then a manifest of every tracked file (no metadata).
  std::vector<RemoteChange> batch(const std::map<std::string, std::string>& changed) const {
    auto manifest = must(mq::model::CloudManifest::create(kKey, std::nullopt, "0b7e7f4c-1d2a-4c59-9a0e-3f6b2d8c9e11"));
    for (const auto& [path, content] : files) {
      manifest.tracked_resources.push_back(must(mq::model::ManifestResource::create(
          path, mq::model::ContextResourceType::file(), mq::util::compute_content_hash(content), content.size(),
          manifest.created_at)));
    }
    std::vector<RemoteChange> changes;
    for (const auto& [path, content] : changed) changes.push_back(UpsertChange{path, content, std::nullopt});
    changes.push_back(UpsertChange{"manifest.json", must(manifest.to_json_pretty()), std::nullopt});
    return changes;
  }

  size_t requests_since_clear() { return fake.server().request_count(); }
};

void BM_GitHubSyncRequests(benchmark::State& state) {
  const int file_count = static_cast<int>(state.range(0));
  const int changed_count = static_cast<int>(state.range(1));
  Setup setup(file_count);
  size_t noop = 0;
  size_t push = 0;
  size_t after = 0;
  int round = 0;
  for (auto _ : state) {
    GitHubProvider store = setup.connected();
    setup.fake.server().clear_requests();
    must(store.read_manifest(kKey));
    noop = setup.requests_since_clear();

    std::map<std::string, std::string> changed;
    for (int i = 0; i < changed_count; ++i) {
      const std::string path = fmt::format("rules/rule-{:03}.md", i);
      setup.files[path] = fmt::format("rule {} round {}\n", i, round);
      changed[path] = setup.files[path];
    }
    ++round;
    setup.fake.server().clear_requests();
    must(store.push_changes(kKey, setup.batch(changed)));
    push = setup.requests_since_clear();

    GitHubProvider next = setup.connected();
    setup.fake.server().clear_requests();
    must(next.read_manifest(kKey));
    after = setup.requests_since_clear();
  }
  state.counters["noop_requests"] = static_cast<double>(noop);
  state.counters["push_requests"] = static_cast<double>(push);
  state.counters["read_after_push_requests"] = static_cast<double>(after);
}

BENCHMARK(BM_GitHubSyncRequests)
    ->ArgNames({"F", "k"})
    ->ArgsProduct({{10, 50, 200}, {1, 5}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A first upload of F text files into a repository holding only the sentinel (manifest read,
// push of the files and the manifest), then another store's first download of them (manifest
// read, then every file read after the pass's hint): upload_requests and download_requests.
// Text travels inside the tree requests and comes back in GraphQL batches, so both counts grow
// by one request per batch, not per file.
void BM_GitHubFirstSyncRequests(benchmark::State& state) {
  const int file_count = static_cast<int>(state.range(0));
  size_t upload = 0;
  size_t download = 0;
  for (auto _ : state) {
    FakeGitHub fake;
    fake.add_repository("octo-user", "context");
    fake.seed_commit("octo-user", "context", {{".marrowquill", "marrowquill-context-repo\nschema_version: 1\n"}});
    const auto client = fake_client(fake);
    const auto credentials = signed_in_credentials();
    const auto connected = [&] { return connected_store(client, credentials); };
    std::map<std::string, std::string> files;
    auto manifest = must(mq::model::CloudManifest::create(kKey, std::nullopt, "0b7e7f4c-1d2a-4c59-9a0e-3f6b2d8c9e11"));
    std::vector<RemoteChange> changes;
    for (int i = 0; i < file_count; ++i) {
      const std::string path = fmt::format("rules/first-{:04}.md", i);
      const std::string content = fmt::format("# Rule {}\n{}\n", i, std::string(1024 + i % 4096, 'x'));
      files[path] = content;
      manifest.tracked_resources.push_back(must(mq::model::ManifestResource::create(
          path, mq::model::ContextResourceType::file(), mq::util::compute_content_hash(content), content.size(),
          manifest.created_at)));
      changes.push_back(UpsertChange{path, content, std::nullopt});
    }
    changes.push_back(UpsertChange{"manifest.json", must(manifest.to_json_pretty()), std::nullopt});

    GitHubProvider first = connected();
    fake.server().clear_requests();
    must(first.read_manifest(kKey));
    must(first.push_changes(kKey, changes));
    upload = fake.server().request_count();

    GitHubProvider second = connected();
    fake.server().clear_requests();
    must(second.read_manifest(kKey));
    std::vector<std::string> paths;
    for (const auto& [path, content] : files) paths.push_back(path);
    second.expect_reads(kKey, paths);
    for (const auto& [path, content] : files) {
      if (must(second.read_resource(kKey, path)) != content) {
        state.SkipWithError("a download differs from its upload");
        return;
      }
    }
    download = fake.server().request_count();
  }
  state.counters["upload_requests"] = static_cast<double>(upload);
  state.counters["download_requests"] = static_cast<double>(download);
}

BENCHMARK(BM_GitHubFirstSyncRequests)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One manifest read of a project of F files whose manifest records every blob id (as this
// app's pushes leave it): one listing, one manifest blob, and each listed file matched with its
// manifest entry. The matching must stay linear in F.
void BM_GitHubManifestRead(benchmark::State& state) {
  const int file_count = static_cast<int>(state.range(0));
  FakeGitHub fake;
  fake.add_token(std::string(FakeGitHub::kToken));
  fake.add_repository("octo-user", "context");
  auto manifest = must(mq::model::CloudManifest::create(kKey, std::nullopt, "0b7e7f4c-1d2a-4c59-9a0e-3f6b2d8c9e11"));
  std::map<std::string, std::string> files{{".marrowquill", "marrowquill-context-repo\nschema_version: 1\n"}};
  for (int i = 0; i < file_count; ++i) {
    const std::string path = fmt::format("rules/group-{}/rule-{}.md", i / 100, i);
    const std::string content = fmt::format("rule {}\n", i);
    auto resource = must(mq::model::ManifestResource::create(path, mq::model::ContextResourceType::file(),
                                                             mq::util::compute_content_hash(content), content.size(),
                                                             manifest.created_at));
    resource.metadata = mq::model::json::Json{{"github_blob_sha", FakeGitHub::blob_sha(content)}};
    manifest.tracked_resources.push_back(std::move(resource));
    files[fmt::format("projects/{}/{}", kKey, path)] = content;
  }
  files[fmt::format("projects/{}/manifest.json", kKey)] = must(manifest.to_json_pretty());
  fake.seed_commit("octo-user", "context", files);
  const auto client = fake_client(fake);
  const auto credentials = signed_in_credentials();
  for (auto _ : state) {
    GitHubProvider store = connected_store(client, credentials);
    fake.server().clear_requests();
    const auto read = must(store.read_manifest(kKey));
    if (!read || read->tracked_resources.size() != static_cast<size_t>(file_count)) {
      state.SkipWithError("the manifest read did not list every file");
      return;
    }
    state.counters["requests"] = static_cast<double>(fake.server().request_count());
  }
  state.SetItemsProcessed(state.iterations() * file_count);
}

BENCHMARK(BM_GitHubManifestRead)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
