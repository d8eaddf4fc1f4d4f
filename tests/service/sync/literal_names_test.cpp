// Files whose names hold the characters of a pattern ('[', ']', '*', '?', '{', '}') are
// tracked, listed and synchronised as the files they name: none is left behind or taken for
// deleted, and no other file beside them is pulled in as if it matched.

#include "core/service/context/context_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/sync/sync_service.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using Paths = std::set<std::string>;

const std::vector<std::string> kNames = {"docs/rules[v2].md", "docs/a*b.md", "docs/what?.md", "docs/{x}.md"};
// What those names, read as patterns, would take in: files the user never tracked.
const std::vector<std::string> kStrays = {"docs/rulesv.md", "docs/aXb.md", "docs/whatX.md"};

Paths listed(testing::Device& device) {
  const auto scan = ContextService::scan_project_context(device.core(), device.project_id, std::nullopt);
  EXPECT_TRUE(scan.has_value()) << device.name << ": " << scan.error().to_debug_text();
  Paths paths;
  if (scan) {
    for (const auto& resource : scan->resources) paths.insert(resource.relative_path);
  }
  return paths;
}

Paths stored(const testing::TwoDeviceHarness& devices) {
  Paths paths;
  for (const auto& [path, content] : devices.remote_files()) paths.insert(path);
  return paths;
}

void sync_ok(testing::TwoDeviceHarness& devices, testing::Device& device) {
  const auto result = devices.sync(device);
  ASSERT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
  EXPECT_EQ(result->status, model::SyncActivityStatus::Success) << device.name << ": " << result->message;
}

TEST(LiteralNamesAcrossDevices, FilesNamedLikePatternsTravelAsThemselvesAndNothingElse) {
  testing::TwoDeviceHarness devices(testing::SharedStore::LocalFolder);
  auto& a = devices.a();
  auto& b = devices.b();
  devices.start_with({{"AGENTS.md", "shared"}});
  for (const auto& stray : kStrays) a.write(stray, "not for the store");
  for (const auto& name : kNames) {
    ASSERT_OK(ContextService::write_project_context_file(a.core(), a.project_id, name, "first " + name));
  }

  sync_ok(devices, a);
  Paths expected = {"AGENTS.md"};
  expected.insert(kNames.begin(), kNames.end());
  EXPECT_EQ(stored(devices), expected);
  // The explorer lists the same files, and a rescan keeps them.
  for (int scan = 0; scan < 2; ++scan) EXPECT_EQ(listed(a), expected) << "scan " << scan;

  // Files outside the presets wait for the user's review on the other device; accepted, they
  // are tracked there too.
  sync_ok(devices, b);
  ASSERT_OK(RemotePreviewService::apply_remote_preview_to_disk(b.core(), b.project_id, std::nullopt));
  for (const auto& name : kNames) EXPECT_EQ(b.read(name), "first " + name) << name;
  for (int scan = 0; scan < 2; ++scan) EXPECT_EQ(listed(b), expected) << "scan " << scan;

  // An edit of each on B reaches A; a deletion on A reaches B and takes nothing else along.
  for (const auto& name : kNames) b.write(name, "edited on b " + name);
  devices.converge();
  for (const auto& name : kNames) EXPECT_EQ(a.read(name), "edited on b " + name) << name;
  ASSERT_OK(ContextService::delete_project_context_file(a.core(), a.project_id, "docs/a*b.md"));
  devices.converge();
  expected.erase("docs/a*b.md");
  EXPECT_EQ(stored(devices), expected);
  EXPECT_FALSE(b.has("docs/a*b.md"));
  for (const auto& name : {"docs/rules[v2].md", "docs/what?.md", "docs/{x}.md"}) {
    EXPECT_EQ(b.read(name), std::string("edited on b ") + name) << name;
    EXPECT_EQ(a.read(name), std::string("edited on b ") + name) << name;
  }
  for (const auto& stray : kStrays) {
    EXPECT_EQ(a.read(stray), "not for the store") << stray;
    EXPECT_FALSE(b.has(stray)) << stray;
  }
  testing::expect_store_consistent(devices);
}

}  // namespace
}  // namespace mq::service
