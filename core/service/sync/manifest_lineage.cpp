#include "core/service/sync/manifest_lineage.h"

#include "core/checks/validation.h"
#include "core/domain/synced_file.h"
#include "core/logging/logger.h"
#include "core/model/json_reader.h"
#include "core/model/manifest_direct_reader.h"
#include "core/service/sync/store_binding.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/upload_confirmation.h"
#include "core/storage/repository/manifest_lineage_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace mq::service {
namespace {

namespace json = model::json;
using model::ManifestResource;

// ---- the record ------------------------------------------------------------------------------

Result<std::optional<std::string>> current_store_identity(storage::Database& db, const model::Project& project) {
  if (!project.storage_connection_id) return std::optional<std::string>();
  const auto connection = MQ_TRY(storage::StorageConnectionRepository::find_by_id(db, *project.storage_connection_id));
  if (!connection) return std::optional<std::string>();
  return std::optional<std::string>(store_identity(*connection, project_store_key(project)));
}

json::ReadResult<UploadInDoubt> read_upload_in_doubt(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct UploadInDoubt"));
  UploadInDoubt upload;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("path", json::into(upload.relative_path))
                  .required("hash", json::into(upload.hash))
                  .optional("replaced", json::into(upload.replaced))
                  .optional("basedOn", json::into(upload.based_on))
                  .required("sentAt", json::into(upload.sent_at))
                  .run());
  return upload;
}

json::ReadResult<DeletionInDoubt> read_deletion_in_doubt(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct DeletionInDoubt"));
  DeletionInDoubt deletion;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("path", json::into(deletion.relative_path))
                  .required("replaced", json::into(deletion.replaced))
                  .optional("basedOn", json::into(deletion.based_on))
                  .required("sentAt", json::into(deletion.sent_at))
                  .run());
  return deletion;
}

struct StoredRecord {
  std::string store;
  LineageRecord record;
};

json::ReadResult<StoredRecord> read_stored_record(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct LineageRecord"));
  StoredRecord stored;
  MQ_READ_TRY(
      json::ObjectReader(value, where)
          .required("store", json::into(stored.store))
          .optional("knownId", json::into(stored.record.known_id))
          .optional("inDoubt", json::into_records(stored.record.in_doubt, &read_upload_in_doubt))
          .optional("deletionsInDoubt", json::into_records(stored.record.deletions_in_doubt, &read_deletion_in_doubt))
          .optional("noticeSaid", json::into(stored.record.notice_said))
          .run());
  return stored;
}

std::string stored_record_text(std::string_view store, const LineageRecord& record) {
  json::Json out = json::Json::object();
  out["store"] = std::string(store);
  if (record.known_id) out["knownId"] = *record.known_id;
  if (!record.in_doubt.empty()) {
    json::Json uploads = json::Json::array();
    for (const auto& upload : record.in_doubt) {
      uploads.push_back(json::Json{{"path", upload.relative_path},
                                   {"hash", upload.hash},
                                   {"replaced", json::nullable(upload.replaced)},
                                   {"basedOn", json::nullable(upload.based_on)},
                                   {"sentAt", json::time_value(upload.sent_at)}});
    }
    out["inDoubt"] = std::move(uploads);
  }
  if (!record.deletions_in_doubt.empty()) {
    json::Json deletions = json::Json::array();
    for (const auto& deletion : record.deletions_in_doubt) {
      deletions.push_back(json::Json{{"path", deletion.relative_path},
                                     {"replaced", deletion.replaced},
                                     {"basedOn", json::nullable(deletion.based_on)},
                                     {"sentAt", json::time_value(deletion.sent_at)}});
    }
    out["deletionsInDoubt"] = std::move(deletions);
  }
  if (record.notice_said) out["noticeSaid"] = *record.notice_said;
  return json::to_compact_text(out);
}

const logging::Logger& lineage_log() {
  static const logging::Logger logger = logging::logger("marrowquill_core::service::manifest_lineage");
  return logger;
}

// ---- the judgement ---------------------------------------------------------------------------

// The path an entry is planned under (as the snapshot keys it); none for one it cannot use.
std::optional<std::string> planned_path(const std::string& path) {
  if (checks::is_plain_relative_path(path)) return path;
  auto normalised = checks::validate_relative_path(path);
  if (!normalised) return std::nullopt;
  return std::move(*normalised);
}

bool same_version(const std::optional<std::string>& left, const std::optional<std::string>& right) {
  if (!left || !right) return !left && !right;
  return domain::content_hashes_match(*left, *right);
}

// Where each id stands in a line of manifests (its first mention).
using LinePositions = std::unordered_map<std::string_view, std::size_t>;

LinePositions positions_of(const std::vector<std::string_view>& line) {
  LinePositions positions;
  positions.reserve(line.size());
  for (std::size_t at = 0; at < line.size(); ++at) positions.try_emplace(line[at], at);
  return positions;
}

// One manifest's entries by the path they are planned under, with the entry of the other.
struct PathVersions {
  const ManifestResource* read = nullptr;
  const ManifestResource* known = nullptr;
};

bool same_listed_version(const PathVersions& versions) {
  if (versions.read == nullptr || versions.known == nullptr) return versions.read == versions.known;
  return versions.read->hash == versions.known->hash ||
         domain::content_hashes_match(versions.read->hash, versions.known->hash);
}

// The paths (as they are planned) where the two manifests list different versions, or only one
// lists one, in path order; where one manifest lists a path twice, its later entry. Every other
// path is the same on both lines and has nothing to judge. Found by hashing rather than by an
// ordered map of all 10,000 paths of each: only the few that differ are ordered.
std::vector<std::pair<std::string, PathVersions>> differing_versions(const model::CloudManifest& read,
                                                                     const model::CloudManifest& known) {
  std::deque<std::string> normal_forms;
  std::unordered_map<std::string_view, PathVersions> paths;
  paths.reserve(read.tracked_resources.size() + known.tracked_resources.size() / 8);
  const auto key = [&](const std::string& path) -> std::optional<std::string_view> {
    if (checks::is_plain_relative_path(path)) return std::string_view(path);
    auto normalised = checks::validate_relative_path(path);
    if (!normalised) return std::nullopt;
    return std::string_view(normal_forms.emplace_back(std::move(*normalised)));
  };
  for (const auto& entry : read.tracked_resources) {
    if (const auto path = key(entry.relative_path)) paths[*path].read = &entry;
  }
  for (const auto& entry : known.tracked_resources) {
    if (const auto path = key(entry.relative_path)) paths[*path].known = &entry;
  }
  std::vector<std::pair<std::string, PathVersions>> differing;
  for (const auto& [path, versions] : paths) {
    if (!same_listed_version(versions)) differing.emplace_back(std::string(path), versions);
  }
  std::ranges::sort(differing, {}, &std::pair<std::string, PathVersions>::first);
  return differing;
}

// The hash the manifest lists at each of these (planned) paths, its later entry where it lists one
// twice: one walk over its entries, keeping only the few a push sent.
std::unordered_map<std::string, std::string_view> listed_hashes_at(const model::CloudManifest& manifest,
                                                                   const std::vector<std::string_view>& paths) {
  const std::unordered_set<std::string_view> wanted(paths.begin(), paths.end());
  std::unordered_map<std::string, std::string_view> listed;
  for (const auto& entry : manifest.tracked_resources) {
    if (checks::is_plain_relative_path(entry.relative_path)) {
      if (wanted.contains(entry.relative_path)) listed.insert_or_assign(entry.relative_path, entry.hash);
      continue;
    }
    auto normalised = checks::validate_relative_path(entry.relative_path);
    if (normalised && wanted.contains(*normalised)) listed.insert_or_assign(std::move(*normalised), entry.hash);
  }
  return listed;
}

std::optional<std::string> hash_of(const ManifestResource* entry) {
  return entry == nullptr ? std::nullopt : std::optional<std::string>(entry->hash);
}

// The two lines from the manifest both last shared (the fork). Each line is its manifest's id,
// then the ids of the manifests it replaced: the fork stands at `read_fork` of the read one's
// and at `known_fork` of the known one's (0: the fork is the known manifest itself). A version
// read may be based on the manifest read itself: a file changed in the store outside this
// program, which the store folds into the manifest it hands out.
class Fork {
 public:
  Fork(const KnownManifest& known, const model::CloudManifest& read, std::string_view read_id) {
    read_line_.reserve(read.lineage.size() + 1);
    read_line_.push_back(read_id);
    for (const auto& id : read.lineage) read_line_.push_back(id);
    known_line_.reserve(known.manifest.lineage.size() + 1);
    known_line_.push_back(known.id);
    for (const auto& id : known.manifest.lineage) known_line_.push_back(id);
    read_at_ = positions_of(read_line_);
    known_at_ = positions_of(known_line_);
    for (std::size_t at = 0; at < known_line_.size(); ++at) {
      const auto found = read_at_.find(known_line_[at]);
      if (found == read_at_.end()) continue;
      known_fork_ = at;
      read_fork_ = found->second;
      break;
    }
  }

  [[nodiscard]] bool found() const { return known_fork_.has_value(); }
  [[nodiscard]] bool at_known() const { return known_fork_ == 0u; }

  // Whether the version was decided on the fork or a manifest after it, in the read line.
  [[nodiscard]] bool after_in_read(const ManifestResource& entry) const {
    const auto at = position(read_at_, entry);
    return at && *at <= *read_fork_;
  }
  // Whether the version was decided on the fork or a manifest after it, in the known line (the
  // known manifest itself is never the basis of its own versions).
  [[nodiscard]] bool after_in_known(const ManifestResource& entry) const {
    const auto at = position(known_at_, entry);
    return at && *at >= 1 && *at <= *known_fork_;
  }

 private:
  static std::optional<std::size_t> position(const LinePositions& line, const ManifestResource& entry) {
    if (!entry.based_on) return std::nullopt;
    const auto found = line.find(*entry.based_on);
    if (found == line.end()) return std::nullopt;
    return found->second;
  }

  std::vector<std::string_view> read_line_;
  std::vector<std::string_view> known_line_;
  LinePositions read_at_;
  LinePositions known_at_;
  std::optional<std::size_t> known_fork_;
  std::optional<std::size_t> read_fork_;
};

// The versions both lines changed since the fork, or whose history does not tell: no base, so
// the planner shows both.
void contest(LineageJudgement& judgement, const std::string& path) {
  judgement.bases[path] = std::nullopt;
  judgement.contested.push_back(path);
}

// This device's version (or deletion) stands: planned on the other line's version as the base,
// it is pushed again.
void keep_ours(LineageJudgement& judgement, const std::string& path, const std::optional<std::string>& other) {
  judgement.bases[path] = other;
  judgement.kept.push_back(path);
}

void judge_path(LineageJudgement& judgement, const Fork& fork, const std::string& path, const PathVersions& versions) {
  const ManifestResource* read = versions.read;
  const ManifestResource* known = versions.known;
  if (read == nullptr) {
    // Dropped by the other line: a deletion made there since the fork, unless this line wrote
    // the file after it (the other line never saw it then).
    if (fork.after_in_known(*known)) keep_ours(judgement, path, std::nullopt);
    return;
  }
  if (known == nullptr) {
    // Listed by the other line only: new there, unless it was decided before the fork, which
    // then held it, and this line deleted it since. (Every version decided after the fork names
    // its basis within the lineage, which reaches back to the fork; one that names none, or one
    // beyond, is older.)
    if (!fork.at_known() && !fork.after_in_read(*read)) keep_ours(judgement, path, read->hash);
    return;
  }
  const bool ours = fork.after_in_known(*known);
  const bool theirs = fork.after_in_read(*read);
  if (ours && !theirs) {
    keep_ours(judgement, path, read->hash);
  } else if (ours || !theirs) {
    // Both changed since the fork, or neither by their history and yet they differ (a version
    // that landed late, decided before the manifest it now stands in).
    contest(judgement, path);
  }
}

// Whether the store's listing of the project may hold a path: a read that found nothing there
// may have met a search that has not caught up with a file created a moment ago (Google Drive's),
// which a listing of the folder shows. A listing that fails tells nothing either way. The store
// is listed once, on the first question: a pass may settle many deletions against it.
class StoreListing {
 public:
  StoreListing(provider::StorageProvider& store, std::string_view project_key)
      : store_(store), project_key_(project_key) {}

  bool may_hold(const std::string& path) {
    if (!listed_) list();
    if (!*listed_) return true;
    return (*listed_)->contains(folds_ ? util::fold_case(path) : path);
  }

 private:
  void list() {
    folds_ = store_.folds_name_case();
    auto entries = store_.list_resources(project_key_);
    if (!entries) {
      listed_.emplace(std::nullopt);
      return;
    }
    std::unordered_set<std::string> paths;
    for (const auto& entry : *entries) {
      if (auto planned = planned_path(entry)) paths.insert(folds_ ? util::fold_case(*planned) : std::move(*planned));
    }
    listed_.emplace(std::move(paths));
  }

  provider::StorageProvider& store_;
  std::string_view project_key_;
  bool folds_ = false;
  // Unset until asked; then none when the listing failed.
  std::optional<std::optional<std::unordered_set<std::string>>> listed_;
};

std::string listed_paths(const std::vector<std::string>& paths) {
  constexpr std::size_t kNamed = 5;
  std::string text;
  for (std::size_t at = 0; at < paths.size() && at < kNamed; ++at) {
    if (at > 0) text += ", ";
    text += paths[at];
  }
  if (paths.size() > kNamed) text += fmt::format(" and {} more", paths.size() - kNamed);
  return text;
}

// The text the known manifest is kept as: the form a push writes, written straight from the
// record (every push and every pass that takes another device's manifest saves it whole), and
// read back as directly. A manifest that form refuses (text that is not UTF-8) is kept as the
// JSON value's compact text.
std::string known_text(const model::CloudManifest& known) {
  if (auto text = known.to_json_pretty()) return std::move(*text);
  return json::to_compact_text(known.to_json_value());
}

}  // namespace

Result<LineageRecord> load_lineage_record(storage::Database& db, const model::Project& project) {
  const auto store = MQ_TRY(current_store_identity(db, project));
  if (!store) return LineageRecord{};
  const auto text = MQ_TRY(storage::ManifestLineageRepository::find_record(db, project.id));
  if (!text) return LineageRecord{};
  auto stored = json::read_text<StoredRecord>(*text, &read_stored_record);
  if (!stored) {
    // Only a more cautious first pass is lost: the next pass that succeeds records afresh.
    lineage_log().warn("The manifest lineage kept for project '{}' does not read: {}", project.id, stored.error());
    return LineageRecord{};
  }
  if (stored->store != *store) return LineageRecord{};
  return std::move(stored->record);
}

Result<std::optional<KnownManifest>> known_manifest_to_judge(storage::Database& db, const model::Project& project,
                                                             const model::CloudManifest& read) {
  const auto record = MQ_TRY(load_lineage_record(db, project));
  if (!record.known_id) return std::optional<KnownManifest>();
  if (*record.known_id == id_of_read_manifest(read)) {
    return std::optional<KnownManifest>(KnownManifest{*record.known_id, {}});
  }
  const auto text = MQ_TRY(storage::ManifestLineageRepository::find_known(db, project.id));
  if (!text) return std::optional<KnownManifest>();
  // The plain form (the one saved) is read straight into the record, as the store's manifest
  // is; any other text through a JSON value of it.
  if (auto plain = model::read_plain_manifest(*text)) {
    return std::optional<KnownManifest>(KnownManifest{*record.known_id, std::move(*plain)});
  }
  auto manifest = json::read_text<model::CloudManifest>(*text, &model::CloudManifest::read);
  if (!manifest) {
    lineage_log().warn("The manifest known for project '{}' does not read: {}", project.id, manifest.error());
    return std::optional<KnownManifest>();
  }
  return std::optional<KnownManifest>(KnownManifest{*record.known_id, std::move(*manifest)});
}

VoidResult save_lineage_record(storage::Database& db, const model::Project& project, const LineageRecord& record,
                               const model::CloudManifest* known, std::string_view pushed_text) {
  const auto store = MQ_TRY(current_store_identity(db, project));
  if (!store) return {};
  // The record names the known manifest by its id: the one is never kept without the other.
  auto unit = MQ_TRY(storage::Savepoint::begin(db, "lineage_record"));
  if (known != nullptr) {
    std::string text;
    if (pushed_text.empty()) {
      text = known_text(*known);
      pushed_text = text;
    }
    MQ_TRY_VOID(storage::ManifestLineageRepository::save_known(db, project.id, pushed_text));
  }
  MQ_TRY_VOID(storage::ManifestLineageRepository::save_record(db, project.id, stored_record_text(*store, record)));
  return unit.commit();
}

std::string id_of_read_manifest(const model::CloudManifest& manifest) {
  if (manifest.stored_id.id) return *manifest.stored_id.id;
  return model::manifest_text_id(manifest.to_json_pretty().value_or(std::string()));
}

LineageJudgement judge_manifest_lineage(const std::optional<KnownManifest>& known, const model::CloudManifest& read,
                                        const std::vector<domain::SyncSnapshotEntry>& bases) {
  LineageJudgement judgement;
  if (!known) return judgement;
  const std::string read_id = id_of_read_manifest(read);
  if (read_id == known->id) {
    judgement.lineage = ManifestLineage::Same;
    return judgement;
  }
  std::unordered_map<std::string_view, const std::optional<std::string>*> recorded;
  recorded.reserve(bases.size());
  for (const auto& base : bases) recorded.emplace(base.relative_path, &base.content_hash);
  const auto recorded_base = [&](const std::string& path) -> std::optional<std::string> {
    const auto found = recorded.find(path);
    return found == recorded.end() ? std::nullopt : *found->second;
  };

  const Fork fork(*known, read, read_id);
  const auto paths = differing_versions(read, known->manifest);
  const auto& known_generation = known->manifest.generation;
  if (!fork.found() && read.generation && known_generation &&
      *read.generation > *known_generation + model::kLineageLength) {
    // More writes ahead than a lineage holds: a line that forked off before the known manifest
    // would have had to take that many writes, every one on top of a manifest that dropped this
    // device's, without a device that knew them.
    judgement.lineage = ManifestLineage::Descends;
    return judgement;
  }
  if (!fork.found()) {
    // Nothing tells which line is older: only what this device knows and the manifest no longer
    // lists is kept (listed again rather than deleted here); versions are planned as usual.
    judgement.lineage = ManifestLineage::Unrelated;
    for (const auto& [path, versions] : paths) {
      if (versions.read == nullptr && same_version(recorded_base(path), hash_of(versions.known))) {
        keep_ours(judgement, path, std::nullopt);
      }
    }
    return judgement;
  }
  judgement.lineage = fork.at_known() ? ManifestLineage::Descends : ManifestLineage::LostUpdate;
  for (const auto& [path, versions] : paths) {
    // A file whose recorded base is not the known version was never vouched for by this device.
    if (!same_version(recorded_base(path), hash_of(versions.known))) continue;
    judge_path(judgement, fork, path, versions);
  }
  return judgement;
}

Result<std::optional<std::string>> judged_base(storage::Database& db, const model::Project& project,
                                               const model::CloudManifest& read, const std::string& relative_path,
                                               const std::optional<std::string>& recorded) {
  // Only a recorded base is ever judged.
  if (!recorded) return recorded;
  const auto known = MQ_TRY(known_manifest_to_judge(db, project, read));
  const std::vector<domain::SyncSnapshotEntry> bases = {{std::nullopt, relative_path, recorded}};
  const LineageJudgement judgement = judge_manifest_lineage(known, read, bases);
  const auto judged = judgement.bases.find(relative_path);
  return judged == judgement.bases.end() ? recorded : judged->second;
}

void apply_judged_bases(std::vector<domain::SyncSnapshotEntry>& bases,
                        const std::map<std::string, std::optional<std::string>, std::less<>>& judged) {
  if (judged.empty()) return;
  std::set<std::string_view> placed;
  std::erase_if(bases, [&](domain::SyncSnapshotEntry& base) {
    const auto found = judged.find(base.relative_path);
    if (found == judged.end()) return false;
    placed.insert(found->first);
    if (!found->second) return true;
    base.content_hash = found->second;
    return false;
  });
  for (const auto& [path, hash] : judged) {
    if (hash && !placed.contains(path)) bases.push_back({std::nullopt, path, hash});
  }
  std::ranges::sort(bases, {}, &domain::SyncSnapshotEntry::relative_path);
}

std::optional<std::string> lineage_notice(const LineageJudgement& judgement) {
  if (judgement.kept.empty() && judgement.contested.empty()) return std::nullopt;
  std::string text;
  switch (judgement.lineage) {
    case ManifestLineage::LostUpdate:
      text =
          "The store's manifest does not build on the one this device last synchronised (another device's write "
          "landed after its lock expired): its deletions and older versions are not applied here";
      break;
    case ManifestLineage::Unrelated:
      text =
          "The store's manifest does not say which manifest it replaced (written by an older version of Marrowquill, "
          "or rebuilt from the store's files): the files it no longer lists are not deleted here";
      break;
    default:
      text = "The store's manifest lists versions decided before this device's last sync (a write that landed late)";
      break;
  }
  if (!judgement.kept.empty()) {
    text += fmt::format("; kept as this device has them, for its push to list again: {}", listed_paths(judgement.kept));
  }
  if (!judgement.contested.empty()) {
    text += fmt::format("; changed on both devices, so neither version is taken over the other: {}",
                        listed_paths(judgement.contested));
  }
  return text;
}

std::string lineage_notice_key(const LineageJudgement& judgement, std::string_view known_id,
                               const std::vector<domain::SyncSnapshotEntry>& local_entries) {
  std::string text(known_id);
  const auto add = [&](std::string_view kind, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      const auto local = std::ranges::find(local_entries, path, &domain::SyncSnapshotEntry::relative_path);
      const bool held = local != local_entries.end() && local->content_hash;
      // A path cannot hold a line break (validate_relative_path), so the lines never run together.
      text += fmt::format("\n{} {} {}", kind, path, held ? *local->content_hash : std::string("-"));
    }
  };
  add("kept", judgement.kept);
  add("contested", judgement.contested);
  return model::manifest_text_id(text);
}

SettledUploads settle_uploads_in_doubt(provider::StorageProvider& store, std::string_view project_key,
                                       const model::CloudManifest& read, const std::vector<UploadInDoubt>& in_doubt,
                                       const std::vector<domain::SyncSnapshotEntry>& local_entries,
                                       util::Timestamp now) {
  SettledUploads settled;
  if (in_doubt.empty()) return settled;
  std::unordered_map<std::string, const ManifestResource*> listed;
  for (const auto& entry : read.tracked_resources) {
    if (auto path = planned_path(entry.relative_path)) listed.insert_or_assign(std::move(*path), &entry);
  }
  for (const auto& upload : in_doubt) {
    if (now - upload.sent_at > kWriteInDoubtWatch) continue;
    const auto found = listed.find(upload.relative_path);
    const ManifestResource* entry = found == listed.end() ? nullptr : found->second;
    // Listed as sent, or the manifest still lists what it was to replace: the plan sees it.
    if (same_version(hash_of(entry), upload.hash) || same_version(hash_of(entry), upload.replaced)) continue;
    // Not listed as sent: read back, the store tells whether the bytes landed there all the same.
    const auto held = store_holds(store, project_key, upload.relative_path, upload.hash);
    if (!held || !*held) {
      settled.pending.push_back(upload);
      continue;
    }
    const auto local =
        std::ranges::find(local_entries, upload.relative_path, &domain::SyncSnapshotEntry::relative_path);
    // Nothing here to stand for it: the store's copy is left to the planner as it lists it.
    if (local == local_entries.end() || !local->content_hash) continue;
    settled.landed.push_back(upload.relative_path);
    if (entry != nullptr && domain::content_hashes_match(entry->hash, *local->content_hash)) {
      settled.bases.insert_or_assign(upload.relative_path, std::nullopt);
    } else {
      settled.bases.insert_or_assign(upload.relative_path, hash_of(entry));
      settled.based_on.insert_or_assign(upload.relative_path, upload.based_on);
    }
  }
  return settled;
}

std::vector<UploadInDoubt> uploads_in_doubt(const model::CloudManifest* read, const std::vector<SentUpload>& sent,
                                            util::Timestamp now) {
  std::vector<UploadInDoubt> uploads;
  if (sent.empty()) return uploads;
  std::unordered_map<std::string, std::string_view> listed;
  std::optional<std::string> read_id;
  if (read != nullptr) {
    read_id = id_of_read_manifest(*read);
    std::vector<std::string_view> paths;
    paths.reserve(sent.size());
    for (const auto& upload : sent) paths.push_back(upload.relative_path);
    listed = listed_hashes_at(*read, paths);
  }
  uploads.reserve(sent.size());
  for (const auto& upload : sent) {
    const auto replaced = listed.find(upload.relative_path);
    uploads.push_back({upload.relative_path, upload.hash,
                       replaced == listed.end() ? std::nullopt : std::optional<std::string>(replaced->second),
                       upload.based_on.value_or(read_id), now});
  }
  return uploads;
}

std::vector<DeletionInDoubt> deletions_in_doubt(const model::CloudManifest* read, const std::vector<std::string>& sent,
                                                util::Timestamp now) {
  std::vector<DeletionInDoubt> deletions;
  if (read == nullptr || sent.empty()) return deletions;
  const std::string read_id = id_of_read_manifest(*read);
  const auto listed = listed_hashes_at(*read, std::vector<std::string_view>(sent.begin(), sent.end()));
  for (const auto& path : sent) {
    const auto replaced = listed.find(path);
    if (replaced == listed.end()) continue;
    deletions.push_back({path, std::string(replaced->second), read_id, now});
  }
  return deletions;
}

LineageRecord with_writes_in_doubt(LineageRecord record, const std::vector<UploadInDoubt>& uploads,
                                   const std::vector<DeletionInDoubt>& deletions) {
  for (const auto& upload : uploads) {
    std::erase_if(record.in_doubt,
                  [&](const UploadInDoubt& kept) { return kept.relative_path == upload.relative_path; });
    record.in_doubt.push_back(upload);
  }
  for (const auto& deletion : deletions) {
    std::erase_if(record.deletions_in_doubt,
                  [&](const DeletionInDoubt& kept) { return kept.relative_path == deletion.relative_path; });
    record.deletions_in_doubt.push_back(deletion);
  }
  return record;
}

SettledDeletions settle_deletions_in_doubt(provider::StorageProvider& store, std::string_view project_key,
                                           const model::CloudManifest& read,
                                           const std::vector<DeletionInDoubt>& in_doubt, util::Timestamp now) {
  SettledDeletions settled;
  if (in_doubt.empty()) return settled;
  StoreListing store_listing(store, project_key);
  std::unordered_map<std::string, const ManifestResource*> listed;
  for (const auto& entry : read.tracked_resources) {
    if (auto path = planned_path(entry.relative_path)) listed.insert_or_assign(std::move(*path), &entry);
  }
  for (const auto& deletion : in_doubt) {
    if (now - deletion.sent_at > kWriteInDoubtWatch) continue;
    const auto found = listed.find(deletion.relative_path);
    // Not listed, or listed as the version it deleted (the plan deletes that again): whatever it
    // lands on is what this device meant to delete, unless a device uploads the file meanwhile.
    if (found == listed.end() || domain::content_hashes_match(found->second->hash, deletion.replaced)) {
      settled.pending.push_back(deletion);
      continue;
    }
    if (found->second->missing_from_store) continue;
    auto bytes = store.read_resource(project_key, deletion.relative_path);
    if (!bytes && bytes.error().code == ErrorCode::NotFound && !store_listing.may_hold(deletion.relative_path)) {
      settled.lost.push_back(deletion.relative_path);
      continue;
    }
    // Still there (or not known either way): the deletion may yet land on it.
    settled.pending.push_back(deletion);
  }
  return settled;
}

void mark_missing_from_store(model::CloudManifest& manifest, const std::vector<std::string>& paths) {
  // The usual push marks nothing: its entries are not looked at (each look copies the path).
  if (paths.empty()) return;
  const std::set<std::string_view> lost(paths.begin(), paths.end());
  for (auto& entry : manifest.tracked_resources) {
    const auto path = planned_path(entry.relative_path);
    if (path && lost.contains(*path)) entry.missing_from_store = true;
  }
}

std::map<std::string, std::string, std::less<>> versions_missing_from_store(const model::CloudManifest& manifest) {
  std::map<std::string, std::string, std::less<>> missing;
  for (const auto& entry : manifest.tracked_resources) {
    if (!entry.missing_from_store) continue;
    if (auto path = planned_path(entry.relative_path)) missing.insert_or_assign(std::move(*path), entry.hash);
  }
  return missing;
}

std::string lost_versions_notice(const std::vector<std::string>& paths) {
  return fmt::format(
      "A deletion sent from this device landed late, after another device had uploaded a newer version, so the "
      "store lost that version; its manifest now asks a device that holds it to upload it again (this device does "
      "not take the deletion as done): {}",
      listed_paths(paths));
}

std::string uploaded_again_notice(const std::vector<std::string>& paths) {
  return fmt::format(
      "The store did not hold the version its manifest lists, which this device holds: uploaded again from here: {}",
      listed_paths(paths));
}

}  // namespace mq::service
