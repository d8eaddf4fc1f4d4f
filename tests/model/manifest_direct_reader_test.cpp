/*
 * Holds the plain manifest reader to the full JSON reader: whenever the plain one gives a record,
 * the full one must give the same. One sample manifest is written out as text, and single spots of
 * that text are then replaced to make the variants. Some variants the plain reader has to take;
 * for the others it has to return nothing, which is no verdict on the text but leaves the decision
 * to the full reader. The last test goes through from_json, where the checks on the finished
 * record apply as well.
 */
#include "core/model/manifest_direct_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_assertions.h"

namespace mq::model {
namespace {

constexpr const char* kPlainDevice = "6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51";
// This is 64 hexadecimal digits. The entries below use it both bare and with the prefix sha256:,
// and both forms must be taken and kept as written.
constexpr const char* kPlainHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// A manifest id here is 16 hexadecimal digits in lower case; the same digits with capital letters
// are among the texts the plain reader must leave alone.
constexpr const char* kPlainParent = "0123456789abcdef";

// What the full reader makes of a text, before the checks of validate_as_read: the record, or
// none when it refuses the text.
std::optional<CloudManifest> full_read(const std::string& text) {
  auto read = json::read_text<CloudManifest>(text, &CloudManifest::read);
  if (!read) return std::nullopt;
  return *read;
}

util::Timestamp plain_at(std::string_view text) {
  return util::parse_rfc3339(text).value();
}

// A manifest of the plain form with every kind of value it holds.
CloudManifest plain_manifest() {
  CloudManifest manifest;
  manifest.schema_version = 3;
  manifest.project_identity = "github.com/acme/tool";
  manifest.project_name = "Tool α ✓";
  manifest.created_at = plain_at("2025-03-01T10:15:30Z");
  manifest.updated_at = plain_at("2025-03-01T10:15:30.250Z");
  manifest.last_device_id = kPlainDevice;
  // The entries spread over the edges of each value: sizes from 0 to 2^64 - 1, times with one
  // nanosecond, with three and with six decimals, and a basis that is present or absent. The last
  // time, .123Z, is the beginning of the .123456Z before it, so a time wrongly carried over from
  // the previous entry would show up as a difference.
  manifest.tracked_resources = {
      {"AGENTS.md", ContextResourceType::file(), kPlainHash, 0, plain_at("2025-02-28T08:00:00.000000001Z"),
       std::nullopt, kPlainParent},
      {".cursor/rules/naïve rules.mdc", ContextResourceType::custom(".cursor/rules/naïve rules.mdc"),
       std::string("sha256:") + kPlainHash, 18446744073709551615u, plain_at("2025-02-28T08:00:00.123Z"), std::nullopt,
       std::nullopt},
      {".claude/commands/review.md", ContextResourceType::of(ContextResourceType::Kind::Conversation), kPlainHash, 42,
       plain_at("2025-02-28T08:00:00.123456Z"), std::nullopt, kPlainParent},
      // Sent by one push with the entry before it (their times are written and read once).
      {".claude/commands/ship.md", ContextResourceType::file(), kPlainHash, 7, plain_at("2025-02-28T08:00:00.123456Z"),
       std::nullopt, kPlainParent},
      {"CLAUDE.md", ContextResourceType::file(), kPlainHash, 9, plain_at("2025-02-28T08:00:00.123Z"), std::nullopt,
       std::nullopt},
  };
  manifest.metadata = std::map<std::string, std::string>{{"client", "desktop"}, {"zone", "ü"}};
  manifest.lineage = {kPlainParent, "00000000000000ff"};
  manifest.generation = 17;
  return manifest;
}

std::string pretty(const CloudManifest& manifest) {
  // The replacements further down rely on this layout, for example on the single space after a
  // colon in "sizeBytes": 0.
  return manifest.to_json_pretty().value();
}

// The text with the first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto found = text.find(from);
  // If the pattern is not there, the text would go on unchanged and its case would test something
  // else, so this is reported as a failure. It has to be EXPECT, because ASSERT returns without a
  // value and cannot be used in a function that returns a string.
  EXPECT_NE(found, std::string::npos) << from;
  if (found != std::string::npos) text.replace(found, from.size(), to);
  return text;
}

// Whatever the text, a record the plain reader gives is the one the full reader gives.
void expect_same_as_full_reader(const std::string& text) {
  const auto plain = read_plain_manifest(text);
  // Nothing from the plain reader is always acceptable here; only a record it does give can be
  // wrong. The check is therefore one-sided, and a test that wants a text to be taken must say so
  // itself.
  if (!plain) return;
  const auto full = full_read(text);
  ASSERT_TRUE(full.has_value()) << "the full reader refuses what the plain reader took:\n" << text;
  EXPECT_EQ(*plain, *full) << text;
}

TEST(PlainManifestReader, TakesThePlainFormAsTheFullReaderReadsIt) {
  const CloudManifest manifest = plain_manifest();
  // The copy loses each optional member and both lists, which gives the smallest manifest the
  // writer produces from this sample.
  CloudManifest bare = manifest;
  bare.project_name.reset();
  bare.metadata.reset();
  bare.tracked_resources.clear();
  bare.lineage.clear();
  bare.generation.reset();
  const std::string text = pretty(manifest);
  // In the reordered text updatedAt is 11:15:30+01:00, which is the same moment as the createdAt
  // of 10:15:30Z, so offsets have to be converted. The null rows show that a null counts as
  // absent, even for an entry's metadata, though metadata with content is left to the full reader.
  const std::vector<std::pair<std::string_view, std::string>> texts = {
      {"as written", text},
      {"compact", json::to_compact_text(manifest.to_json_value())},
      {"without the optional members", pretty(bare)},
      {"members in another order, other spacing",
       std::string("\r\n{\t\"trackedResources\" : [ ] ,\"lastDeviceId\":\"") + kPlainDevice +
           R"(","updatedAt":"2025-03-01T11:15:30+01:00","createdAt":"2025-03-01T10:15:30Z",)" +
           R"("projectIdentity":"p","schemaVersion":1 } )"},
      {"nulls for what is absent", with(with(text, "\"projectName\": \"Tool α ✓\"", "\"projectName\": null"),
                                        "\"sizeBytes\": 0,", "\"sizeBytes\": 0, \"metadata\": null,")},
      {"a null basis",
       with(text, "\"sizeBytes\": 18446744073709551615,", "\"sizeBytes\": 18446744073709551615, \"basedOn\": null,")},
      {"a version marked missing from the store",
       with(text, "\"sizeBytes\": 0,", "\"sizeBytes\": 0, \"missingFromStore\": true,")},
  };
  for (const auto& [name, candidate] : texts) {
    const auto plain = read_plain_manifest(candidate);
    const auto full = full_read(candidate);
    // The full reader is checked first: if it refused the text, the row itself would be wrong and
    // there would be nothing to compare with.
    ASSERT_TRUE(full.has_value()) << name;
    ASSERT_TRUE(plain.has_value()) << name << ":\n" << candidate;
    EXPECT_EQ(*plain, *full) << name;
  }
  // Two readers could agree and both be wrong, so the result is also compared with the record the
  // text was written from. Reading the value without a check is fine, because this text was the
  // first row and the loop would have ended the test had it not been taken.
  EXPECT_EQ(*read_plain_manifest(text), manifest);
}

// Every text the full reader reads otherwise than as it stands (members it skips, entries it
// sets aside, values it refuses) is left to it; so are escapes and entry metadata, which it
// alone spells out.
TEST(PlainManifestReader, LeavesEveryOtherTextToTheFullReader) {
  const std::string text = pretty(plain_manifest());
  const std::string entry = "\"relativePath\": \"AGENTS.md\"";
  // The sample already has two ids in its lineage, so adding kLineageLength more makes the list
  // two longer than the limit.
  std::string more_ids;
  for (std::size_t at = 0; at < kLineageLength; ++at) more_ids += ", \"00000000000000ff\"";
  const std::string longer_lineage = with(text, "\"00000000000000ff\"", "\"00000000000000ff\"" + more_ids);
  // Each row departs from the plain form in one spot. Renaming a key, as for the missing member,
  // makes it unknown and leaves the required one out. Numbers must be bare digits: 42.0 and 4e1
  // are left alone although they are whole. 18446744073709551616 and 4294967296 are one past the
  // 64-bit and the 32-bit range. A repeated member is left alone even when both values are equal.
  const std::vector<std::pair<std::string_view, std::string>> texts = {
      {"an unknown member", with(text, "\"schemaVersion\"", "\"future\": {\"x\": [1]}, \"schemaVersion\"")},
      {"an unknown member of an entry", with(text, entry, entry + ", \"tags\": []")},
      {"a repeated member", with(text, "\"schemaVersion\": 3", "\"schemaVersion\": 3, \"schemaVersion\": 3")},
      {"a repeated member of an entry", with(text, entry, entry + ", \"relativePath\": \"b.md\"")},
      {"a missing member", with(text, "\"lastDeviceId\"", "\"lastDevice\"")},
      {"an entry without its hash", with(text, "\"hash\"", "\"hush\"")},
      {"entry metadata", with(text, "\"sizeBytes\": 0,", "\"sizeBytes\": 0, \"metadata\": {\"origin\": \"x\"},")},
      {"a mark that is not true", with(text, "\"sizeBytes\": 0,", "\"sizeBytes\": 0, \"missingFromStore\": false,")},
      {"an escape", with(text, "Tool α", "Tool \\\"α\\\"")},
      {"an escape in a path", with(text, "AGENTS.md", "AGENTS\\u002emd")},
      {"a fraction", with(text, "\"sizeBytes\": 42", "\"sizeBytes\": 42.0")},
      {"an exponent", with(text, "\"sizeBytes\": 42", "\"sizeBytes\": 4e1")},
      {"a sign", with(text, "\"sizeBytes\": 42", "\"sizeBytes\": -42")},
      {"a leading zero", with(text, "\"sizeBytes\": 42", "\"sizeBytes\": 042")},
      {"a number past 64 bits", with(text, "18446744073709551615", "18446744073709551616")},
      {"a schema version past 32 bits", with(text, "\"schemaVersion\": 3", "\"schemaVersion\": 4294967296")},
      {"a string for a number", with(text, "\"sizeBytes\": 42", "\"sizeBytes\": \"42\"")},
      {"a bare custom kind", with(text, "\"resourceType\": \"file\"", "\"resourceType\": \"custom\"")},
      {"an unknown kind", with(text, "\"resourceType\": \"file\"", "\"resourceType\": \"Rule\"")},
      {"a kind in object form", with(text, "\"resourceType\": \"file\"", "\"resourceType\": {\"file\": null}")},
      {"a path leaving the project", with(text, "AGENTS.md", "../AGENTS.md")},
      {"a malformed hash", with(text, kPlainHash, "abc")},
      {"a time that does not read", with(text, "2025-03-01T10:15:30Z", "2025-13-01T10:15:30Z")},
      {"metadata that is not text", with(text, "\"desktop\"", "1")},
      {"a control byte", with(text, "Tool α", "Tool\x01")},
      {"bytes that are not UTF-8", with(text, "Tool α", "Tool \xC3")},
      {"a basis that is no manifest id", with(text, kPlainParent, "0123456789ABCDEF")},
      {"a lineage that is no list",
       text.substr(0, text.find("\"lineage\"")) + "\"lineage\": \"" + kPlainParent + "\"\n}"},
      {"a lineage holding a number", with(text, "\"00000000000000ff\"", "255")},
      {"a lineage longer than is kept", longer_lineage},
      {"a generation that is no whole number", with(text, "\"generation\": 17", "\"generation\": 17.5")},
      {"trailing characters", text + " x"},
      {"cut short", text.substr(0, text.size() / 2)},
      {"not an object", "[]"},
      {"empty", ""},
  };
  for (const auto& [name, candidate] : texts) {
    EXPECT_FALSE(read_plain_manifest(candidate).has_value()) << name << ":\n" << candidate;
    // While the check before it holds, this returns at once. When a reader starts to take one of
    // these texts, it tells whether the record is also wrong or the plain form has merely become
    // wider.
    expect_same_as_full_reader(candidate);
  }
}

// What the pass reads: the manifest's own text, through from_json, gives the record and the
// refusals it always gave.
TEST(PlainManifestReader, ReadingAManifestGivesTheSameRecordAndRefusals) {
  const CloudManifest manifest = plain_manifest();
  EXPECT_EQ(ASSERT_OK(CloudManifest::from_json(pretty(manifest))), manifest);

  // The first entry is added again under ./AGENTS.md. The two paths differ as text but name one
  // file, so the duplicate is found only when the paths are compared in their normal form.
  // push_back may be given an element of the same vector, even if the vector has to grow.
  CloudManifest twice = manifest;
  twice.tracked_resources.push_back(twice.tracked_resources.front());
  twice.tracked_resources.back().relative_path = "./AGENTS.md";
  const auto refused = CloudManifest::from_json(pretty(twice));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_damaged_manifest_error(refused.error()));
  // The details name the file once in its normal form and then quote both spellings, so that the
  // two entries can be found in the manifest.
  EXPECT_EQ(refused.error().details, "two entries name the file 'AGENTS.md' ('AGENTS.md' and './AGENTS.md')");

  // The text is well-formed JSON with every member in place; only the value of the device id is
  // unacceptable. It must be refused with the general serialization error.
  CloudManifest no_device = manifest;
  no_device.last_device_id = "nope";
  EXPECT_ERROR(CloudManifest::from_json(pretty(no_device)), ErrorCode::SerializationError,
               "JSON serialization / deserialization failed");
}

}  // namespace
}  // namespace mq::model
