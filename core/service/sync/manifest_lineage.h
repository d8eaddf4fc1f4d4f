#pragma once

#include "core/domain/sync_planner.h"
#include "core/model/cloud_manifest.h"
#include "core/model/project.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/storage/db.h"
#include "core/util/time_format.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// Every manifest names the manifests it replaced (CloudManifest::lineage) and every version in
// it the manifest its writer had read (ManifestResource::based_on). A device remembers the last
// manifest it wrote or confirmed in its store. A manifest that does not descend from that one
// replaced it without building on it: a write of another device that landed late, after the
// lock it was sent under expired, which no store promises to refuse. Planned as usual, its
// deletions and older versions would be applied over what this device knows; instead the pass
// takes as its base, per file, the version both lines last shared, so what this device wrote
// since is pushed again, what the other device wrote since is taken, and a file both changed is
// a conflict.

// The manifest this device last wrote to its store or confirmed there, with its id.
struct KnownManifest {
  std::string id;
  model::CloudManifest manifest;
};

// An upload of a push whose answer never came: it may land later, after its lock expired, over
// what another device wrote there meanwhile. `replaced` is the version the manifest that push had
// read listed there (none: a new file), `based_on` that manifest's id.
struct UploadInDoubt {
  std::string relative_path;
  std::string hash;
  std::optional<std::string> replaced;
  std::optional<std::string> based_on;
  util::Timestamp sent_at{};
  bool operator==(const UploadInDoubt&) const = default;
};

// A deletion of a push whose answer never came: it may land later, after its lock expired, over a
// version another device uploaded there meanwhile, and the store then holds nothing where its
// manifest lists that version. `replaced` is the version the manifest that push had read listed
// there (the one this device meant to delete), `based_on` that manifest's id.
struct DeletionInDoubt {
  std::string relative_path;
  std::string replaced;
  std::optional<std::string> based_on;
  util::Timestamp sent_at{};
  bool operator==(const DeletionInDoubt&) const = default;
};

// What a device keeps of the lineage of one project's manifest, for the store it points at: the
// id of the manifest it last wrote or confirmed there (the manifest itself is kept beside it),
// its uploads and deletions in doubt, and what the lineage notice last said. Kept in the
// key-value table app_metadata, so no migration is needed and an older version of the program
// simply never reads it.
struct LineageRecord {
  std::optional<std::string> known_id;
  std::vector<UploadInDoubt> in_doubt;
  std::vector<DeletionInDoubt> deletions_in_doubt;
  // The key (lineage_notice_key) of the lost update the activity last told of: a pass that meets
  // the same one again, halted by the conflict it caused or planning again after a lost race,
  // does not tell it again.
  std::optional<std::string> notice_said;
  bool operator==(const LineageRecord&) const = default;
};

// How long an upload or a deletion in doubt is looked at again: far longer than any service
// holds a request it answers late.
inline constexpr std::chrono::hours kWriteInDoubtWatch{1};

// Under the database lock: the project's record for the store it points at now; empty for a
// project that never synchronised with that store (a first pass, a switch to another store)
// or whose record does not read.
[[nodiscard]] Result<LineageRecord> load_lineage_record(storage::Database& db, const model::Project& project);
// Under the database lock: replaces the project's record, for the store it points at now, and,
// when one is given, the manifest it knows (the one of the record's id), both or neither. A
// manifest this device just pushed is kept as the text the push wrote (`pushed_text`, that
// manifest's own text form) rather than written out again.
[[nodiscard]] VoidResult save_lineage_record(storage::Database& db, const model::Project& project,
                                             const LineageRecord& record, const model::CloudManifest* known = nullptr,
                                             std::string_view pushed_text = {});

// The id of the manifest a store answered: that of the text it was read from, else that of the
// text the store keeps for the record (its pretty form).
[[nodiscard]] std::string id_of_read_manifest(const model::CloudManifest& manifest);

enum class ManifestLineage {
  // Nothing known to judge by: a first pass with this store.
  First,
  // The manifest this device last wrote or confirmed.
  Same,
  // Built on it (or so many writes after it that its lineage no longer reaches back to it).
  Descends,
  // Replaced it without building on it; the two lines share an older manifest.
  LostUpdate,
  // Shares no manifest this device knows: written by a program that keeps no lineage, or
  // rebuilt from the store's files.
  Unrelated,
};

// What the pass plans on instead of the recorded bases, and why.
struct LineageJudgement {
  ManifestLineage lineage = ManifestLineage::First;
  // Per normalised path, the base taken instead of the recorded one (none: no base), in path
  // order.
  std::map<std::string, std::optional<std::string>, std::less<>> bases;
  // Files this device wrote or kept that the manifest dropped or set back: pushed again.
  std::vector<std::string> kept;
  // Files changed on both lines: planned without a base, a conflict where both sides hold one.
  std::vector<std::string> contested;
};

// Under the database lock: the manifest to judge the one read against, from the project's
// record: none when it knows none (or it does not read); only its id when that is the id of the
// manifest read (nothing more is needed to judge then).
[[nodiscard]] Result<std::optional<KnownManifest>> known_manifest_to_judge(storage::Database& db,
                                                                           const model::Project& project,
                                                                           const model::CloudManifest& read);

// Judges the manifest read against the one known, per file of either, by the recorded bases
// (one per path with a base, as the snapshot has them). Only a path whose recorded base is the
// known manifest's version is judged: anything else this device never vouched for.
[[nodiscard]] LineageJudgement judge_manifest_lineage(const std::optional<KnownManifest>& known,
                                                      const model::CloudManifest& read,
                                                      const std::vector<domain::SyncSnapshotEntry>& bases);

// Under the database lock: the base a pass would plan the file on against the manifest read,
// given its recorded one: that one, unless the manifest's line did not build on the one this
// device knows; then the judged one (none for a file changed on both lines).
[[nodiscard]] Result<std::optional<std::string>> judged_base(storage::Database& db, const model::Project& project,
                                                             const model::CloudManifest& read,
                                                             const std::string& relative_path,
                                                             const std::optional<std::string>& recorded);

// The bases with the judgement's in place, still in path order.
void apply_judged_bases(std::vector<domain::SyncSnapshotEntry>& bases,
                        const std::map<std::string, std::optional<std::string>, std::less<>>& judged);

// What the activity row says of a judgement that changed any base; none otherwise.
[[nodiscard]] std::optional<std::string> lineage_notice(const LineageJudgement& judgement);
// What tells one lost update, as this device meets it, from another: the manifest this device
// knows (the one the store's line did not build on), the files the judgement named and what
// this device holds of them. The other device pushing again on that line keeps the key; this
// device's next push, or the user's edit or resolution of one of those files, makes another.
[[nodiscard]] std::string lineage_notice_key(const LineageJudgement& judgement, std::string_view known_id,
                                             const std::vector<domain::SyncSnapshotEntry>& local_entries);

// The uploads in doubt of a record, looked at against the manifest read and what the store
// holds. One the manifest lists as sent, or still lists as the version it replaced, or past the
// watch, is done (the plan sees the rest as usual); one the store does not hold is looked at
// again next time. One that landed over another version the manifest lists there since (or
// unlisted) is planned on what this device holds now: the listed version, when that is what is
// here, goes up again (planned without a base, the store is found not to hold it); otherwise
// this device's own goes up in its place, as decided on the manifest the earlier push had read,
// which the other device then meets as a conflict.
struct SettledUploads {
  std::vector<UploadInDoubt> pending;
  // The bases to plan the landed ones on, and the manifests their versions were decided on.
  std::map<std::string, std::optional<std::string>, std::less<>> bases;
  std::map<std::string, std::optional<std::string>, std::less<>> based_on;
  // The paths of the ones that landed.
  std::vector<std::string> landed;
};
[[nodiscard]] SettledUploads settle_uploads_in_doubt(provider::StorageProvider& store, std::string_view project_key,
                                                     const model::CloudManifest& read,
                                                     const std::vector<UploadInDoubt>& in_doubt,
                                                     const std::vector<domain::SyncSnapshotEntry>& local_entries,
                                                     util::Timestamp now);

// The uploads of a push, now in doubt, as the record keeps them: what the manifest read (if
// any) listed there, and the manifest each was decided on (the one read, unless given).
struct SentUpload {
  std::string relative_path;
  std::string hash;
  std::optional<std::optional<std::string>> based_on;
};
[[nodiscard]] std::vector<UploadInDoubt> uploads_in_doubt(const model::CloudManifest* read,
                                                          const std::vector<SentUpload>& sent, util::Timestamp now);

// The deletions of a push, now in doubt, as the record keeps them: each of a file the manifest
// read lists (a deletion of anything else cannot land over a listed version).
[[nodiscard]] std::vector<DeletionInDoubt> deletions_in_doubt(const model::CloudManifest* read,
                                                              const std::vector<std::string>& sent,
                                                              util::Timestamp now);

// The record with these uploads and deletions in doubt in place of any earlier one of the same
// path in its list.
[[nodiscard]] LineageRecord with_writes_in_doubt(LineageRecord record, const std::vector<UploadInDoubt>& uploads,
                                                 const std::vector<DeletionInDoubt>& deletions = {});

// The deletions in doubt of a record, looked at against the manifest read and what the store
// holds. Each is watched for as long as an upload in doubt: it may land whenever the service
// carries it out. One whose file the manifest lists as another version than the one it deleted,
// which the store no longer holds, landed over that version: the store lost it, and only a
// device that holds those bytes can put them back. Such a deletion is done (it cannot land
// twice) and its path is returned as lost; every other one stays pending. A listed version the
// manifest already marks missing was found lost before.
struct SettledDeletions {
  std::vector<DeletionInDoubt> pending;
  std::vector<std::string> lost;
};
[[nodiscard]] SettledDeletions settle_deletions_in_doubt(provider::StorageProvider& store, std::string_view project_key,
                                                         const model::CloudManifest& read,
                                                         const std::vector<DeletionInDoubt>& in_doubt,
                                                         util::Timestamp now);

// Marks the manifest's entries of these paths as versions the store does not hold.
void mark_missing_from_store(model::CloudManifest& manifest, const std::vector<std::string>& paths);
// The normalised paths of the entries the manifest marks missing from the store, with the
// version each lists.
[[nodiscard]] std::map<std::string, std::string, std::less<>> versions_missing_from_store(
    const model::CloudManifest& manifest);

// What the activity row says when this device found deletions of its own that landed over a
// newer version, and when it uploaded again versions the store had lost.
[[nodiscard]] std::string lost_versions_notice(const std::vector<std::string>& paths);
[[nodiscard]] std::string uploaded_again_notice(const std::vector<std::string>& paths);

}  // namespace mq::service
