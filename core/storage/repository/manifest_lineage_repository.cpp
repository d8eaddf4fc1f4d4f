/*
 * Stores two texts per project as rows of app_metadata: a small record, read and written whole,
 * and the much larger known text, split into parts keyed by their digest. A save cuts the text
 * with util::text_parts, compares the digests with those stored, writes and deletes only the
 * difference, then rewrites the ordered list. A read takes the list first and joins the parts in
 * its order. The digest is the link between the two sides, so the same key builders serve reading
 * and writing.
 */
#include "core/storage/repository/manifest_lineage_repository.h"

#include "core/storage/repository/app_metadata_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/content_hash.h"
#include "core/util/text_parts.h"

#include <fmt/format.h>

#include <set>
#include <unordered_map>
#include <vector>

namespace mq::storage {
namespace {

// A different length changes the digest of every part: the text stored before stays readable,
// because list and keys still agree, and the next save writes all parts anew and drops the old
// ones.
constexpr std::size_t kPartDigestLength = 32;

std::string record_key(std::string_view project_id) {
  return fmt::format("manifest_lineage:{}", project_id);
}

// The whole text, as earlier versions kept it.
std::string whole_known_key(std::string_view project_id) {
  return fmt::format("manifest_known:{}", project_id);
}

// Lies outside the range read_parts walks: after "manifest_known_part" comes 's' here and ':'
// there, so the list is not taken for a part.
std::string part_list_key(std::string_view project_id) {
  return fmt::format("manifest_known_parts:{}", project_id);
}

// Every part's key starts so; the next character after ':' (';') ends the range of them.
std::string part_key_prefix(std::string_view project_id) {
  return fmt::format("manifest_known_part:{}:", project_id);
}

std::string part_digest(std::string_view part) {
  return util::compute_content_hash(part).substr(0, kPartDigestLength);
}

// The views point into the caller's list, which must outlive them. An empty list gives no digests,
// and a final newline adds no empty one: "a\nb" and "a\nb\n" both give a and b.
std::vector<std::string_view> listed_digests(std::string_view list) {
  std::vector<std::string_view> digests;
  while (!list.empty()) {
    const auto end = list.find('\n');
    digests.push_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return digests;
}

// The project's parts by digest (with their texts, or only the digests), in one walk over
// their keys.
Result<std::unordered_map<std::string, std::string>> read_parts(Database& db, std::string_view project_id,
                                                                bool with_texts) {
  const std::string prefix = part_key_prefix(project_id);
  std::string end = prefix;
  end.back() = ';';
  // A save compares digests only, so the second form selects '' in place of the value and no
  // part's text is loaded.
  auto statement = MQ_TRY(db.prepare(with_texts ? "SELECT key, value FROM app_metadata WHERE key >= ?1 AND key < ?2"
                                                : "SELECT key, '' FROM app_metadata WHERE key >= ?1 AND key < ?2"));
  MQ_TRY_VOID(statement.bind_all(prefix, end));
  std::unordered_map<std::string, std::string> parts;
  while (MQ_TRY(statement.step())) {
    std::string key = MQ_TRY(statement.text(0));
    // Cutting off the prefix leaves the bare digest, the form in which the list names the part.
    parts.emplace(key.substr(prefix.size()), MQ_TRY(statement.text(1)));
  }
  return parts;
}

VoidResult remove_key(Database& db, std::string_view key) {
  MQ_TRY(db.execute("DELETE FROM app_metadata WHERE key = ?1", key));
  return {};
}

}  // namespace

Result<std::optional<std::string>> ManifestLineageRepository::find_record(Database& db, std::string_view project_id) {
  return AppMetadataRepository::get_value(db, record_key(project_id));
}

VoidResult ManifestLineageRepository::save_record(Database& db, std::string_view project_id, std::string_view text) {
  return AppMetadataRepository::set_value(db, record_key(project_id), text);
}

// Looks for a whole text first and for the parts only when there is none. The first loop checks
// that each listed part is there and adds up the sizes, the second joins them.
Result<std::optional<std::string>> ManifestLineageRepository::find_known(Database& db, std::string_view project_id) {
  if (auto whole = MQ_TRY(AppMetadataRepository::get_value(db, whole_known_key(project_id)))) return whole;
  const auto list = MQ_TRY(AppMetadataRepository::get_value(db, part_list_key(project_id)));
  if (!list) return std::optional<std::string>();
  const auto digests = listed_digests(*list);
  const auto parts = MQ_TRY(read_parts(db, project_id, true));
  std::size_t length = 0;
  for (const auto digest : digests) {
    const auto found = parts.find(std::string(digest));
    // One missing part makes the answer none, so that the caller does not get a text with a gap in
    // it.
    if (found == parts.end()) return std::optional<std::string>();
    length += found->second.size();
  }
  std::string text;
  text.reserve(length);
  for (const auto digest : digests) text += parts.find(std::string(digest))->second;
  return std::optional<std::string>(std::move(text));
}

VoidResult ManifestLineageRepository::save_known(Database& db, std::string_view project_id, std::string_view text) {
  // All writes below belong to this unit. A failing step returns early and so does not reach the
  // commit at the end.
  auto unit = MQ_TRY(Savepoint::begin(db, "manifest_known"));
  // What is stored, rather than what the list names: a part gone missing is written again.
  const auto kept = MQ_TRY(read_parts(db, project_id, false));
  const std::string prefix = part_key_prefix(project_id);
  std::set<std::string, std::less<>> listed;
  std::string list;
  for (const auto part : util::text_parts(text)) {
    std::string digest = part_digest(part);
    if (!list.empty()) list += '\n';
    list += digest;
    // A part that occurs twice is stored once but listed twice: parts A, B, A give three lines in
    // the list and two rows.
    if (!kept.contains(digest) && !listed.contains(digest)) {
      MQ_TRY_VOID(AppMetadataRepository::set_value(db, prefix + digest, part));
    }
    // Comes last in the loop because the move empties the digest, which the key and the list need
    // before.
    listed.insert(std::move(digest));
  }
  for (const auto& stored : kept) {
    if (!listed.contains(stored.first)) MQ_TRY_VOID(remove_key(db, prefix + stored.first));
  }
  MQ_TRY_VOID(AppMetadataRepository::set_value(db, part_list_key(project_id), list));
  // find_known prefers a whole text, so one left here would hide the parts just saved.
  MQ_TRY_VOID(remove_key(db, whole_known_key(project_id)));
  return unit.commit();
}

}  // namespace mq::storage
