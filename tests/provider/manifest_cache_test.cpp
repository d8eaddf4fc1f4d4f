#include "core/provider/manifest_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/uuid.h"
#include "support/result_assertions.h"

namespace mq::provider {
namespace {

std::shared_ptr<const model::CloudManifest> manifest_named(std::string identity) {
  auto manifest = model::CloudManifest::create(identity, std::nullopt, util::new_uuid_v4()).value();
  return std::make_shared<const model::CloudManifest>(std::move(manifest));
}

// A kept manifest is found only under its own store, project and version, and a new version
// of the project replaces the old one.
TEST(ManifestParseCacheTest, FindsOnlyTheSameStoreProjectAndVersion) {
  ManifestParseCache cache;
  cache.keep("store", "key", "v1", {manifest_named("first"), "hash-1"});
  const auto found = cache.find("store", "key", "v1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->manifest->project_identity, "first");
  EXPECT_EQ(found->content_hash, "hash-1");
  struct Case {
    std::string_view store, key, version;
  };
  for (const Case& c : std::vector<Case>{{"store", "key", "v2"},
                                         {"store", "other", "v1"},
                                         {"other", "key", "v1"},
                                         {"store", "key", ""},
                                         {"storekey", "", "v1"}}) {
    EXPECT_FALSE(cache.find(c.store, c.key, c.version)) << c.store << " " << c.key << " " << c.version;
  }

  cache.keep("store", "key", "v2", {manifest_named("second"), "hash-2"});
  EXPECT_FALSE(cache.find("store", "key", "v1"));
  EXPECT_EQ(cache.find("store", "key", "v2")->manifest->project_identity, "second");
  EXPECT_EQ(cache.size(), 1u);

  cache.forget("store", "key");
  EXPECT_FALSE(cache.find("store", "key", "v2"));
  EXPECT_EQ(cache.size(), 0u);
}

// Past the bound the project read longest ago goes; one just read stays.
TEST(ManifestParseCacheTest, DropsTheProjectReadLongestAgoPastTheBound) {
  ManifestParseCache cache;
  for (std::size_t index = 0; index < ManifestParseCache::kMaxEntries; ++index) {
    cache.keep("store", "key-" + std::to_string(index), "v", {manifest_named("p"), ""});
  }
  ASSERT_TRUE(cache.find("store", "key-0", "v"));  // now the most recently used
  cache.keep("store", "one-more", "v", {manifest_named("p"), ""});
  EXPECT_EQ(cache.size(), ManifestParseCache::kMaxEntries);
  EXPECT_TRUE(cache.find("store", "key-0", "v"));
  EXPECT_FALSE(cache.find("store", "key-1", "v"));
  EXPECT_TRUE(cache.find("store", "one-more", "v"));
  // A new version of a project already kept takes its place without dropping another.
  cache.keep("store", "key-2", "w", {manifest_named("p"), ""});
  EXPECT_EQ(cache.size(), ManifestParseCache::kMaxEntries);
  EXPECT_TRUE(cache.find("store", "key-3", "v"));
}

// The stores with one opaque version: no version or no cache means no entry, and the copy
// handed out can be edited without touching the one kept.
TEST(ManifestParseCacheTest, OpaqueVersionsAndCopiesHandedOut) {
  ManifestParseCache cache;
  const auto manifest = *manifest_named("project");
  EXPECT_FALSE(find_parsed_manifest(nullptr, "store", "key", "rev"));
  keep_parsed_manifest(nullptr, "store", "key", "rev", manifest);

  keep_parsed_manifest(&cache, "store", "key", "rev", manifest);
  auto handed_out = find_parsed_manifest(&cache, "store", "key", "rev");
  ASSERT_TRUE(handed_out);
  EXPECT_EQ(*handed_out, manifest);
  EXPECT_FALSE(find_parsed_manifest(&cache, "store", "key", std::nullopt));
  EXPECT_FALSE(find_parsed_manifest(&cache, "store", "key", "rev-2"));

  handed_out->project_identity = "edited by the pass";
  handed_out->tracked_resources.emplace_back();
  EXPECT_EQ(*find_parsed_manifest(&cache, "store", "key", "rev"), manifest);

  // A manifest read without a version may differ from the one kept: the entry goes.
  keep_parsed_manifest(&cache, "store", "key", std::nullopt, manifest);
  EXPECT_FALSE(find_parsed_manifest(&cache, "store", "key", "rev"));
}

}  // namespace
}  // namespace mq::provider
