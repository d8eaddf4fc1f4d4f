#pragma once

#include "core/model/sync_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

inline constexpr std::string_view kAlreadySyncingMessage = "Synchronization already in progress for this project";

// What a synchronisation-type operation answers at once when its project is busy: status
// already_syncing, nothing written. A result, not an error.
[[nodiscard]] model::CommitResult busy_commit_result(std::string_view project_id);

inline constexpr std::string_view kSyncWaitOutlastedMessage =
    "The sync running for this project did not finish in time, so nothing was changed. Try again once it has "
    "finished.";

// What an action the user asked for answers when the project's running sync outlasted its
// wait: status already_syncing, nothing written, and words that say so.
[[nodiscard]] model::CommitResult wait_outlasted_commit_result(std::string_view project_id);

// "[Manual Sync All]", "[Manual Sync]" or "[Auto Sync]" for the trigger words (ASCII case
// ignored, single spaces accepted for the underscores); none for anything else.
[[nodiscard]] std::optional<std::string> sync_trigger_label(const std::optional<std::string>& trigger);

// The label, one space and the summary; the summary alone without a label.
[[nodiscard]] std::string with_trigger_label(const std::optional<std::string>& label, std::string_view summary);

// A size as people read it: "512 bytes", "4.0 KiB", "3.0 MiB".
[[nodiscard]] std::string format_file_size(uint64_t bytes);
// A limit, as a round figure when it is one: "2 MiB".
[[nodiscard]] std::string format_size_limit(uint64_t bytes);

// A file larger than the limit: "AGENTS.md is 3.0 MiB (limit 2 MiB)".
[[nodiscard]] model::SkippedFile too_large_file(std::string_view relative_path, uint64_t size_bytes,
                                                uint64_t limit_bytes);

// A tracked path where the disk shows something the pass cannot read (a file where its folder
// was, a link, a device): the pass neither uploads nor deletes it.
[[nodiscard]] model::SkippedFile unreadable_file(std::string_view relative_path);

// A file that changed on this device after the changes were reviewed: the store's copy was
// not written over it, and both versions are still there.
[[nodiscard]] model::SkippedFile changed_here_file(std::string_view relative_path);

// A file that changed on this device while the pass was about to write (or delete) it: the pass
// left it as it is, and the next one takes the change up.
[[nodiscard]] model::SkippedFile changed_during_pass_file(std::string_view relative_path, bool deleting);

// A file the store's manifest lists but the store does not hold: nothing was written here.
[[nodiscard]] model::SkippedFile missing_in_store_file(std::string_view relative_path);

// A path this device refuses to write, delete or send (`why` says which rule), left as it is.
[[nodiscard]] model::SkippedFile refused_path_file(std::string_view relative_path, std::string_view why);

// A file the store holds that this device refuses to write (`why` says which rule): it is not
// here, and the store's copy stays as it is.
[[nodiscard]] model::SkippedFile refused_download_file(std::string_view relative_path, std::string_view why);

// A file left out because its name and another differ only in letter case, and the store
// (`on_store`) or this device's folder holds both as one file.
[[nodiscard]] model::SkippedFile name_clash_file(std::string_view relative_path, std::string_view other_path,
                                                 bool on_store);
// The same when both names were left out: each of the two files carries one sentence that names
// the pair, the same for both.
[[nodiscard]] model::SkippedFile name_pair_clash_file(std::string_view relative_path, std::string_view other_path,
                                                      bool on_store);

// "1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)", the reasons joined by "; ", each
// told once (a pair of names left out together shares one).
[[nodiscard]] std::string skipped_files_summary(const std::vector<model::SkippedFile>& skipped);

// A run that carried everything it had to is a success; one that left tracked files out is a
// warning, whatever it did besides: the copies are not all in step.
[[nodiscard]] model::SyncActivityStatus status_with_skipped(const std::vector<model::SkippedFile>& skipped);

// The summary with the skipped files' sentence after it; the summary alone when none.
[[nodiscard]] std::string with_skipped_files(std::string_view summary, const std::vector<model::SkippedFile>& skipped);

// What a pass that carried files out did, each way counted: "Successfully synced: 1 file
// uploaded, 2 downloaded, 1 deleted"; "Nothing was synced" when every count is 0.
[[nodiscard]] std::string completion_summary(uint64_t uploaded, uint64_t downloaded, uint64_t deleted);

// "1 file", "2 files".
[[nodiscard]] std::string count_files(uint64_t count);

}  // namespace mq::service
