#include "core/provider/traits.h"

#include <gtest/gtest.h>

#include "support/result_assertions.h"

namespace mq::provider {
namespace {

TEST(ConnectionHealthJson, LeavesOutAbsentKeysAndKeepsAZeroLatency) {
  EXPECT_EQ(ConnectionHealth{}.to_json_value().dump(), R"({"state":"healthy"})");
  EXPECT_EQ((ConnectionHealth{ConnectionHealthState::Healthy, std::nullopt, 0}).to_json_value().dump(),
            R"({"state":"healthy","latencyMs":0})");
  EXPECT_EQ((ConnectionHealth{ConnectionHealthState::Disconnected, "gone", 12}).to_json_value().dump(),
            R"({"state":"disconnected","message":"gone","latencyMs":12})");
}

TEST(ConnectionHealthState, OrdinalsAndWordsRunInDeclarationOrder) {
  const std::pair<ConnectionHealthState, const char*> states[] = {{ConnectionHealthState::Healthy, "healthy"},
                                                                  {ConnectionHealthState::Degraded, "degraded"},
                                                                  {ConnectionHealthState::Disconnected, "disconnected"},
                                                                  {ConnectionHealthState::Error, "error"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<int>(states[i].first), i);
    EXPECT_EQ(to_string(states[i].first), states[i].second);
  }
}

TEST(ProviderCapabilitiesJson, WritesAllFourKeysInOrder) {
  EXPECT_EQ((ProviderCapabilities{true, false, true, false}).to_json_value().dump(),
            R"({"supportsBatchAtomicCommit":true,"supportsNativeHistory":false,"supportsConcurrencyToken":true,)"
            R"("supportsDirectFileWatch":false})");
}

TEST(DeletionsForPaths, KeepsOrderWithoutExpectedVersions) {
  EXPECT_TRUE(deletions_for_paths({}).empty());
  const auto changes = deletions_for_paths({"b.md", "a/x.md", "b.md"});
  ASSERT_EQ(changes.size(), 3u);
  const char* expected[] = {"b.md", "a/x.md", "b.md"};
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(std::get<DeleteChange>(changes[i]), (DeleteChange{expected[i], std::nullopt}));
    EXPECT_EQ(relative_path_of(changes[i]), expected[i]);
  }
}

// A store that provides only what it must: the three inherited answers come without connecting.
class MinimalStore final : public StorageProvider {
 public:
  ProviderCapabilities capabilities() const override { return {}; }
  VoidResult connect() override { return fail(provider_error("never")); }
  VoidResult disconnect() override { return {}; }
  Result<ConnectionHealth> health_check() override { return ConnectionHealth{}; }
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view) override {
    return fail(provider_error("x"));
  }
  VoidResult write_manifest(std::string_view, const model::CloudManifest&) override {
    return fail(provider_error("x"));
  }
  Result<std::string> read_resource(std::string_view, std::string_view) override { return fail(provider_error("x")); }
  Result<PushOutcome> push_changes(std::string_view, const std::vector<RemoteChange>&) override {
    return fail(provider_error("x"));
  }
  VoidResult delete_resources(std::string_view, const std::vector<std::string>&) override {
    return fail(provider_error("x"));
  }
};

TEST(StorageProviderDefaults, InheritedAnswersNeedNoConnection) {
  MinimalStore store;
  EXPECT_FALSE(ASSERT_OK(store.is_context_store_initialized()));
  EXPECT_OK(store.initialize_context_store());
  EXPECT_TRUE(ASSERT_OK(store.discover_workspaces()).empty());
  EXPECT_EQ(provider_error("boom"), AppError(ErrorCode::ProviderError, "boom"));
}

}  // namespace
}  // namespace mq::provider
