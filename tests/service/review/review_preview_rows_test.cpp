#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/model/app_error.h"
#include "core/storage/repository/context_resource_repository.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

using model::RemoteIngestPolicy;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;

bool has_preview_row(Device& device, std::string_view path) {
  auto row = device.core().with_database(
      [&](storage::Database& db) { return storage::ContextResourceRepository::find(db, device.project_id, path); });
  EXPECT_TRUE(row.has_value());
  return row && *row && model::metadata_has_preview_flag((*row)->metadata_json).value_or(false);
}

// A pass that halts for review marks only what it would bring in. A preview row on a file
// edited here would make the editor show the store's copy, and saving that would drop the edit.
TEST(ReviewPreviewRows, OnlyIncomingFilesBecomePreviewRows) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}, {"GEMINI.md", "gemini v1\n"}});
  harness.set_policy(b, RemoteIngestPolicy::PromptAlways);
  a.write("AGENTS.md", "agents from a\n");
  ASSERT_OK(harness.sync(a));
  b.write("CLAUDE.md", "claude edited on b\n");

  const auto halted = ASSERT_OK(harness.sync(b));

  EXPECT_EQ(halted.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_TRUE(has_preview_row(b, "AGENTS.md"));
  EXPECT_FALSE(has_preview_row(b, "CLAUDE.md"));
  EXPECT_FALSE(has_preview_row(b, "GEMINI.md"));
  EXPECT_EQ(b.read("CLAUDE.md"), "claude edited on b\n");
}

}  // namespace
}  // namespace mq::service
