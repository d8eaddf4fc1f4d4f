/*
 * Checks how a cloud manifest is written as JSON, read back, validated and edited, along with the
 * smaller types stored in it or beside it. Most cases start from small_manifest() and entry(),
 * change one thing, and compare either the exact text or the whole record after a round trip.
 * Reading has two degrees of strictness: a broken manifest is refused with a located error, while
 * a single unusable entry is set aside and written back. Edits go through upsert and remove, and
 * become_successor() then links the record to the text it was read from.
 */
#include "core/model/cloud_manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/checks/validation.h"
#include "core/model/restore_strategy.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"

namespace mq::model {
namespace {

constexpr const char* kDevice = "6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51";
// A well-formed hash of 64 hexadecimal digits. kHashB only has to differ from it, so that a
// replaced entry can be told from the earlier one.
constexpr const char* kHashA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* kHashB = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";

util::Timestamp manifest_time(std::string_view text) {
  return util::parse_rfc3339(text).value();
}

// Opened in binary mode so that line ends reach the byte comparison unchanged. A file that cannot
// be opened gives an empty string, which the caller has to check for.
std::string read_golden(const char* name) {
  std::ifstream in(std::string(MARROWQUILL_TEST_DATA_DIR) + "/model/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fills the fields directly and checks nothing, so tests can also build entries with paths or
// hashes that ManifestResource::create() would refuse.
ManifestResource entry(std::string path, std::string hash = kHashA) {
  return ManifestResource{std::move(path),
                          ContextResourceType::file(),
                          std::move(hash),
                          1,
                          manifest_time("2025-01-01T00:00:00Z"),
                          std::nullopt,
                          std::nullopt};
}

// A valid manifest with no entries and no optional members. Its updated_at lies in the past, so an
// edit that sets it to the current time is visible.
CloudManifest small_manifest() {
  CloudManifest manifest;
  manifest.project_identity = "acme/tool";
  manifest.created_at = manifest_time("2025-03-01T10:15:30Z");
  manifest.updated_at = manifest.created_at;
  manifest.last_device_id = kDevice;
  return manifest;
}

// The manifest that tests/data/model/manifest.json holds.
CloudManifest golden_manifest() {
  CloudManifest manifest;
  manifest.schema_version = 1;
  manifest.project_identity = "github.com/acme/tool";
  manifest.project_name = "Tool \"α\" ✓";
  manifest.created_at = manifest_time("2025-03-01T10:15:30Z");
  manifest.updated_at = manifest_time("2025-03-01T10:15:30.250Z");
  manifest.last_device_id = kDevice;
  // The entries spread over the forms a value can take: sizes 0 and 18446744073709551615, the
  // largest 64-bit number, fractions of nine, three and six digits, a prefixed upper-case hash,
  // and metadata that is an object, a plain number or absent.
  manifest.tracked_resources = {
      ManifestResource{"AGENTS.md", ContextResourceType::file(), kHashA, 0,
                       manifest_time("2025-02-28T08:00:00.000000001Z"), std::nullopt, std::nullopt},
      ManifestResource{".cursor/rules/naïve rules.mdc", ContextResourceType::custom("Team Notes"),
                       "sha256:9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", 18446744073709551615u,
                       manifest_time("2025-02-28T08:00:00.123Z"),
                       json::Json::parse(R"({"origin":"import","tags":["a",1,true,null],"empty":{},"none":[]})"),
                       std::nullopt},
      ManifestResource{"CLAUDE.md", ContextResourceType::of(ContextResourceType::Kind::Rule), kHashB, 42,
                       manifest_time("2025-02-28T08:00:00.123456Z"), json::Json(7), std::nullopt},
  };
  // The note holds a line feed and a control character, both of which JSON must escape.
  manifest.metadata = std::map<std::string, std::string>{{"client", "desktop"}, {"note", "line\nbreak \x01"}};
  return manifest;
}

TEST(CloudManifestTest, GoldenFileIsWrittenByteForByteAndReadsBackUnchanged) {
  const std::string golden = read_golden("manifest.json");
  // An unreadable golden file would come back as empty text; stopping here gives a clearer failure
  // than the comparison below.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ASSERT_OK(golden_manifest().to_json_pretty()), golden);

  const CloudManifest read = ASSERT_OK(CloudManifest::from_json(golden));
  EXPECT_EQ(read, golden_manifest());
  // Writing the record that was read closes the circle: nothing in the golden text is lost or
  // reordered by reading it.
  EXPECT_EQ(ASSERT_OK(read.to_json_pretty()), golden);
}

TEST(CloudManifestTest, PrettyFormOfAManifestWithoutOptionals) {
  // Absent optional members leave no key behind, not even a null, and the empty list stays on one
  // line.
  EXPECT_EQ(ASSERT_OK(small_manifest().to_json_pretty()),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"projectIdentity\": \"acme/tool\",\n"
            "  \"createdAt\": \"2025-03-01T10:15:30Z\",\n"
            "  \"updatedAt\": \"2025-03-01T10:15:30Z\",\n"
            "  \"lastDeviceId\": \"6f1c2a4e-8b9d-4c3e-a1f2-0d9e8c7b6a51\",\n"
            "  \"trackedResources\": []\n"
            "}");
}

// Other devices may write any year; the first and last years of the range survive a write
// and a read unchanged and still order against the clock.
TEST(CloudManifestTest, TimesAtTheEndsOfTheRangeRoundTrip) {
  CloudManifest manifest = small_manifest();
  manifest.created_at = manifest_time("0001-01-01T00:00:00Z");
  manifest.updated_at = manifest_time("9999-12-31T23:59:59Z");
  manifest.tracked_resources = {entry("AGENTS.md")};
  // The last nanosecond of the range checks that the fraction survives at the very end too.
  manifest.tracked_resources[0].modified_at = manifest_time("9999-12-31T23:59:59.999999999Z");
  const std::string text = ASSERT_OK(manifest.to_json_pretty());
  EXPECT_NE(text.find("\"createdAt\": \"0001-01-01T00:00:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"updatedAt\": \"9999-12-31T23:59:59Z\""), std::string::npos) << text;
  const CloudManifest read = ASSERT_OK(CloudManifest::from_json(text));
  EXPECT_EQ(read, manifest);
  EXPECT_LT(read.created_at, util::now_utc());
  EXPECT_GT(read.updated_at, util::now_utc());

  std::string beyond = text;
  // One hour behind UTC, this time is 00:59:59 on the first day of the year 10000, just past the
  // range. The search finds updatedAt and not the entry's time, because that one has a fraction
  // where this text has its Z.
  beyond.replace(beyond.find("9999-12-31T23:59:59Z"), 20, "9999-12-31T23:59:59-01:00");
  const auto refused = CloudManifest::from_json(beyond);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::SerializationError);
  EXPECT_NE(refused.error().to_debug_text().find("input is out of range"), std::string::npos)
      << refused.error().to_debug_text();
}

// A push writes the whole manifest each time: its text must fit the room reserved for it, or
// it is moved whole into a place twice its size near its end. Entries of every shape, long
// paths and large sizes take the most room an entry's layout takes.
TEST(CloudManifestTest, PrettyTextFitsTheRoomReservedForIt) {
  CloudManifest manifest = small_manifest();
  manifest.project_name = "Tool";
  manifest.lineage = {"0123456789abcdef", "fedcba9876543210"};
  manifest.generation = 7;
  for (int index = 0; index < 600; ++index) {
    // Each path is 114 characters long: 21 for the folders, 9 for the area, a slash, 80 digits and
    // the extension. The padded index keeps the paths distinct, which reading back requires.
    ManifestResource resource = entry(fmt::format(".github/instructions/area-{:04}/{:0>80}.md", index % 7, index));
    // The choices below depend on the index modulo 2, 3 and 5, so they repeat every 30 entries and
    // the 600 entries hold each combination 20 times.
    resource.size_bytes = index % 2 == 0 ? 18446744073709551615u : 0;
    resource.modified_at = manifest_time("2025-02-28T08:00:00.123456789Z");
    if (index % 3 == 0) resource.resource_type = ContextResourceType::custom(resource.relative_path);
    if (index % 3 == 1) resource.resource_type = ContextResourceType::of(ContextResourceType::Kind::Conversation);
    if (index % 2 == 1) resource.based_on = "0123456789abcdef";
    resource.missing_from_store = index % 5 == 0;
    manifest.tracked_resources.push_back(std::move(resource));
  }
  const std::string text = ASSERT_OK(manifest.to_json_pretty());
  EXPECT_EQ(ASSERT_OK(CloudManifest::from_json(text)), manifest);
  // Spare room must stay under a quarter of the text: 200,000 characters may sit in fewer than
  // 250,000. A text moved into a place twice its size near its end would exceed that.
  EXPECT_LT(text.capacity(), text.size() + text.size() / 4) << text.size();
}

TEST(CloudManifestTest, PrettyWriteRefusesTextThatIsNotUtf8) {
  CloudManifest manifest = small_manifest();
  manifest.project_name = std::string("bad\xff");
  EXPECT_ERROR_CODE(manifest.to_json_pretty(), ErrorCode::SerializationError);
  // Wherever the text stands.
  const std::string bad = "bad\xc3(";
  // Each function puts the bad text in one other place: an entry's path, a metadata value, a
  // metadata key, an entry's own metadata, and an entry that was set aside.
  const std::function<void(CloudManifest&)> places[] = {
      [&](CloudManifest& m) { m.tracked_resources = {entry(bad)}; },
      [&](CloudManifest& m) {
        m.metadata = std::map<std::string, std::string>{{"note", bad}};
      },
      [&](CloudManifest& m) {
        m.metadata = std::map<std::string, std::string>{{bad, "note"}};
      },
      [&](CloudManifest& m) {
        m.tracked_resources = {entry("a.md")};
        m.tracked_resources[0].metadata = json::Json{{"origin", bad}};
      },
      [&](CloudManifest& m) { m.unreadable_resources = {json::Json::array({bad})}; },
  };
  for (const auto& place : places) {
    // Starts from a clean manifest each round, so an error can only come from the place under
    // test.
    CloudManifest spoiled = small_manifest();
    place(spoiled);
    const auto refused = spoiled.to_json_pretty();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::SerializationError);
    EXPECT_NE(refused.error().to_debug_text().find("invalid UTF-8 byte"), std::string::npos)
        << refused.error().to_debug_text();
  }
}

// The text is the JSON value's two-space form byte for byte, whatever its strings hold (quotes,
// backslashes, control characters, any script), the entries set aside and the metadata.
TEST(CloudManifestTest, PrettyFormIsTheJsonValuesTwoSpaceForm) {
  // Mixes characters that JSON must escape (quote, backslash, control characters) with ones it may
  // leave alone: the slash, 0x7F, and characters of two, three and four bytes in UTF-8.
  const std::string awkward = "q\"b\\s/ \b\f\n\r\t \x01\x1f\x7f \u00e9 \u2713 \U0001D11E";
  // The first of the four stays as it is and covers the bare form.
  std::vector<CloudManifest> manifests(4, small_manifest());
  manifests[1] = golden_manifest();
  manifests[1].project_identity = awkward;
  manifests[1].project_name = awkward;
  manifests[1].tracked_resources[0].relative_path = awkward;
  manifests[1].tracked_resources[1].resource_type = ContextResourceType::custom(awkward);
  manifests[2].tracked_resources = {entry("a.md"), entry("b.md", kHashB)};
  // Set-aside entries can be any JSON value, so a number, an empty list and a deeply nested object
  // test the indentation at several depths.
  manifests[2].unreadable_resources = {
      json::Json(7), json::Json::array(),
      json::Json::parse(R"({"relativePath":"../x","deep":[[],{},[1,[2,{"k":null}]]],"f":-0.5e-3,"t":true})")};
  // An empty map is not the same as absent metadata, so this covers a present but empty object.
  manifests[2].metadata = std::map<std::string, std::string>{};
  manifests[3].unreadable_resources = {json::Json{{"a", awkward}}};
  manifests[3].metadata = std::map<std::string, std::string>{{awkward, awkward}, {"b", ""}};
  for (const auto& manifest : manifests) {
    // The JSON library's own output serves as the reference. The false argument keeps non-ASCII
    // characters as they are, and strict makes invalid UTF-8 an error instead of replacing it.
    EXPECT_EQ(ASSERT_OK(manifest.to_json_pretty()),
              manifest.to_json_value().dump(2, ' ', false, json::Json::error_handler_t::strict));
  }
}

TEST(CloudManifestTest, ReadingRefusesMalformedManifests) {
  // Left open on purpose: each row adds its own members and the closing brace. The text is 164
  // characters long, which is where the columns below come from; a closing brace straight after it
  // stands at column 165.
  const std::string head =
      std::string(R"({"schemaVersion":1,"projectIdentity":"p","createdAt":"2025-01-01T00:00:00Z",)") +
      R"("updatedAt":"2025-01-01T00:00:00Z","lastDeviceId":")" + kDevice + "\"";
  // Hides the function entry() within this test, since the entries here are JSON text. The
  // duplicate rows change its path through a copy.
  const std::string entry = std::string(R"({"relativePath":"a.md","resourceType":"file","hash":")") + kHashA +
                            R"(","sizeBytes":1,"modifiedAt":"2025-01-01T00:00:00Z"})";
  struct Row {
    std::string text;
    std::string details;  // SERIALIZATION_ERROR's details
  };
  // The rows go from syntax to meaning. 4294967296 is one more than a u32 can hold. The row with
  // version 0 also has a blank identity and a bad device id, yet only the version is reported,
  // because it is checked first. The last two rows show that paths are compared in normalised
  // form, both for "./" and for an accent stored as a separate character.
  const Row rows[] = {
      {head + R"(,"trackedResources":[]} x)", "trailing characters at line 1 column 189"},
      {head + "}", "missing field `trackedResources` at line 1 column 165"},
      {head + R"(,"trackedResources":[],"metadata":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 204"},
      {head + R"(,"trackedResources":[],"metadata":5})",
       "invalid type: integer `5`, expected a map at line 1 column 199"},
      {head + R"(,"trackedResources":{}})", "invalid type: map, expected a sequence at line 1 column 186"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion` at line 1 column 34"},
      {R"([])", "invalid type: sequence, expected struct CloudManifest at line 1 column 2"},
      {std::string(R"({"schemaVersion":0,"projectIdentity":" ","createdAt":"2025-01-01T00:00:00Z",)") +
           R"("updatedAt":"2025-01-01T00:00:00Z","lastDeviceId":"x","trackedResources":[]})",
       "Schema version must be greater than 0"},
      // Two entries that name one file, however they spell it, leave no way to tell which holds.
      {head + R"(,"trackedResources":[)" + entry + "," + std::string(entry).replace(entry.find("a.md"), 4, "./a.md") +
           "]}",
       "two entries name the file 'a.md' ('a.md' and './a.md')"},
      {head + R"(,"trackedResources":[)" + std::string(entry).replace(entry.find("a.md"), 4, "caf\u00e9.md") + "," +
           std::string(entry).replace(entry.find("a.md"), 4, "cafe\u0301.md") + "]}",
       "two entries name the file 'caf\u00e9.md' ('caf\u00e9.md' and 'cafe\u0301.md')"},
  };
  for (const auto& row : rows) {
    const auto read = CloudManifest::from_json(row.text);
    ASSERT_FALSE(read.has_value()) << row.text;
    // A manifest that parses but breaks a rule counts as damaged as well, and it carries the same
    // message as a syntax error; only the details tell them apart.
    EXPECT_TRUE(is_damaged_manifest_error(read.error())) << row.text;
    EXPECT_EQ(read.error().message, "JSON serialization / deserialization failed");
    EXPECT_EQ(read.error().details, row.details) << row.text;
  }
}

// An entry this device cannot use (unreadable, a path that leaves the project, a malformed
// hash) is set aside, the rest is read, and the entry is written back as it was.
TEST(CloudManifestTest, UnusableEntriesAreSetAsideAndWrittenBack) {
  const std::string head =
      std::string(R"({"schemaVersion":1,"projectIdentity":"p","createdAt":"2025-01-01T00:00:00Z",)") +
      R"("updatedAt":"2025-01-01T00:00:00Z","lastDeviceId":")" + kDevice + "\"";
  const std::string good = std::string(R"({"relativePath":"a.md","resourceType":"file","hash":")") + kHashA +
                           R"(","sizeBytes":1,"modifiedAt":"2025-01-01T00:00:00Z"})";
  // Has no sizeBytes and no closing brace. The first row below closes it as it is, and the next
  // two add a size that is negative or written as a fraction.
  const std::string entry_head = std::string(R"({"relativePath":"b.md","resourceType":"file","hash":")") + kHashA +
                                 R"(","modifiedAt":"2025-01-01T00:00:00Z")";
  // The first six cannot be read as an entry at all. The last two read well but fail the checks,
  // one for a path that leaves the project and one for its hash.
  const std::string unusable[] = {
      entry_head + "}",
      entry_head + R"(,"sizeBytes":-1})",
      entry_head + R"(,"sizeBytes":1.0})",
      "7",
      R"({"resourceType":"custom"})",
      R"({"resourceType":"Rule"})",
      R"({"relativePath":"../x","resourceType":"file","hash":")" + std::string(kHashA) +
          R"(","sizeBytes":1,"modifiedAt":"2025-01-01T00:00:00Z"})",
      R"({"relativePath":"c.md","resourceType":"file","hash":"nope","sizeBytes":1,"modifiedAt":"2025-01-01T00:00:00Z"})",
  };
  for (const auto& bad : unusable) {
    // The bad entry comes first, so reading has to carry on past it to reach the good one.
    const auto read = CloudManifest::from_json(head + R"(,"trackedResources":[)" + bad + "," + good + "]}");
    ASSERT_TRUE(read.has_value()) << bad << ": " << read.error().to_debug_text();
    ASSERT_EQ(read->tracked_resources.size(), 1u) << bad;
    EXPECT_EQ(read->tracked_resources[0].relative_path, "a.md");
    ASSERT_EQ(read->unreadable_resources.size(), 1u) << bad;
    // Compared as parsed JSON, so the set-aside entry keeps all its members, including those that
    // could be read.
    EXPECT_EQ(read->unreadable_resources[0], json::Json::parse(bad));
    // Written back after the usable entries, unchanged.
    const auto again = CloudManifest::from_json(read->to_json_pretty().value());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *read);
  }
}

TEST(CloudManifestTest, ReadingKeepsWhatOtherDevicesWroteAndDropsUnknownKeys) {
  // Collects input that is allowed but unusual: an unknown member, nulls for optional members, a
  // time with an offset, braces around the device id, and a custom type whose name equals a
  // built-in word.
  const std::string text = std::string(R"({"future":{"x":[1]},"schemaVersion":7,"projectIdentity":"p",)") +
                           R"("projectName":null,"createdAt":"2025-01-01T01:00:00+01:00",)" +
                           R"("updatedAt":"2025-01-01T00:00:00Z","lastDeviceId":"{)" + kDevice + R"(}",)" +
                           R"("trackedResources":[{"relativePath":"./a.md","resourceType":{"custom":"Rule"},)" +
                           R"("hash":")" + kHashA + R"(","sizeBytes":3,"modifiedAt":"2025-01-01T00:00:00Z",)" +
                           R"("metadata":null}],"metadata":null})";
  const CloudManifest manifest = ASSERT_OK(CloudManifest::from_json(text));
  EXPECT_EQ(manifest.schema_version, 7u);
  EXPECT_EQ(manifest.project_name, std::nullopt);
  // 01:00 at an offset of +01:00 is midnight UTC, and the time is written back in that form.
  EXPECT_EQ(manifest.created_at, manifest_time("2025-01-01T00:00:00Z"));
  EXPECT_EQ(manifest.last_device_id, std::string("{") + kDevice + "}");
  ASSERT_EQ(manifest.tracked_resources.size(), 1u);
  EXPECT_EQ(manifest.tracked_resources[0].relative_path, "./a.md");  // validated, not rewritten
  // The custom wrapper decides the type: "Rule" inside it does not turn into the built-in rule.
  EXPECT_EQ(manifest.tracked_resources[0].resource_type, ContextResourceType::custom("Rule"));
  EXPECT_EQ(manifest.tracked_resources[0].metadata, std::nullopt);
  // Nulls that were read as absent are not written back as nulls, and the unknown member is gone.
  EXPECT_EQ(json::to_compact_text(manifest.to_json_value()),
            std::string(R"({"schemaVersion":7,"projectIdentity":"p","createdAt":"2025-01-01T00:00:00Z",)") +
                R"("updatedAt":"2025-01-01T00:00:00Z","lastDeviceId":"{)" + kDevice + R"(}",)" +
                R"("trackedResources":[{"relativePath":"./a.md","resourceType":{"custom":"Rule"},"hash":")" + kHashA +
                R"(","sizeBytes":3,"modifiedAt":"2025-01-01T00:00:00Z"}]})");
}

// Every manifest names the manifests it replaced and each version the manifest it was decided
// on; a device of an older version skips both members, and a value this version cannot use is
// no lineage rather than a damaged manifest.
TEST(CloudManifestTest, LineageIsReadWrittenBackAndNeverDamagesAManifest) {
  CloudManifest manifest = small_manifest();
  manifest.tracked_resources = {entry("a.md"), entry("b.md")};
  manifest.tracked_resources[0].based_on = "00000000000000aa";
  manifest.lineage = {"00000000000000aa", "00000000000000bb"};
  manifest.generation = 5;
  const std::string text = ASSERT_OK(manifest.to_json_pretty());
  // The closing brace directly after it shows that basedOn is the last member of its entry. The
  // ids are made-up values of the right shape: 16 lower-case hexadecimal digits.
  EXPECT_NE(text.find("\"basedOn\": \"00000000000000aa\"\n    }"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(
      "\"lineage\": [\n    \"00000000000000aa\",\n    \"00000000000000bb\"\n  ],\n  \"generation\": 5\n}"))
      << text;
  const CloudManifest read = ASSERT_OK(CloudManifest::from_json(text));
  // The two are equal although only the record that was read carries the id of its text, so
  // stored_id takes no part in the comparison.
  EXPECT_EQ(read, manifest);
  EXPECT_EQ(read.stored_id.id, manifest_text_id(text));
  // The id depends on the exact bytes of the text. The same manifest in another layout would get
  // another id.
  EXPECT_EQ(manifest_text_id(text), util::compute_content_hash(text).substr(0, 16));

  // Changes the first match only. If the text were not found, replace() would throw, so a row
  // cannot quietly test an unchanged manifest.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // Each row spoils one value and lists what must be left. One bad id empties the whole lineage,
  // not just its own place, while a bad basedOn or generation affects only itself. The row whose
  // lineage is no list cuts the text at that member, so the generation after it is gone too.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lineage;
    std::optional<std::string> based_on;
    std::optional<uint64_t> generation;
  } rows[] = {
      {"upper-case digits", with("\"00000000000000bb\"\n", "\"00000000000000BB\"\n"), {}, "00000000000000aa", 5},
      {"a lineage that is no list (and no generation)",
       text.substr(0, text.find("\"lineage\"")) + "\"lineage\": \"00000000000000aa\"\n}",
       {},
       "00000000000000aa",
       std::nullopt},
      {"an id of another length",
       with("\"basedOn\": \"00000000000000aa\"", "\"basedOn\": \"00aa\""),
       {"00000000000000aa", "00000000000000bb"},
       std::nullopt,
       5},
      {"a basis that is no text",
       with("\"basedOn\": \"00000000000000aa\"", "\"basedOn\": 7"),
       {"00000000000000aa", "00000000000000bb"},
       std::nullopt,
       5},
      {"a generation below zero",
       with("\"generation\": 5", "\"generation\": -5"),
       {"00000000000000aa", "00000000000000bb"},
       "00000000000000aa",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const CloudManifest lenient = ASSERT_OK(CloudManifest::from_json(row.text));
    EXPECT_EQ(lenient.lineage, row.lineage);
    EXPECT_EQ(lenient.tracked_resources.at(0).based_on, row.based_on);
    EXPECT_EQ(lenient.generation, row.generation);
    // The entry with the unusable basedOn is still a usable entry; it must not be set aside for
    // that.
    EXPECT_TRUE(lenient.unreadable_resources.empty());
  }
}

// A version found missing from the store is marked on its entry, so a device that holds it
// uploads it again; the mark is left out unless set, and no value but true marks anything.
TEST(CloudManifestTest, AVersionMissingFromTheStoreIsMarkedUntilUploadedAgain) {
  CloudManifest manifest = small_manifest();
  manifest.tracked_resources = {entry("a.md"), entry("b.md")};
  manifest.tracked_resources[0].missing_from_store = true;
  const std::string text = ASSERT_OK(manifest.to_json_pretty());
  // The first and the last match are the same place, so the member occurs once although there are
  // two entries.
  EXPECT_EQ(text.find("missingFromStore"), text.rfind("missingFromStore")) << "only the marked entry says it";
  EXPECT_NE(text.find("\"missingFromStore\": true\n    }"), std::string::npos) << text;
  const CloudManifest read = ASSERT_OK(CloudManifest::from_json(text));
  EXPECT_EQ(read, manifest);
  // The version uploaded again replaces the marked entry, mark and all.
  CloudManifest mended = read;
  // The new entry replaces the old one as a whole and is not merged with it, which is what clears
  // the mark.
  EXPECT_OK(mended.upsert_resource(entry("a.md")));
  EXPECT_FALSE(mended.tracked_resources[0].missing_from_store);
  // Includes 1 and the text "true", which a looser reader might take for true. None of them makes
  // the entry unusable.
  for (const std::string_view value : {"false", "null", "1", "\"true\""}) {
    SCOPED_TRACE(value);
    std::string changed = text;
    const std::string_view mark = "\"missingFromStore\": true";
    changed.replace(changed.find(mark), mark.size(), fmt::format("\"missingFromStore\": {}", value));
    const CloudManifest lenient = ASSERT_OK(CloudManifest::from_json(changed));
    EXPECT_FALSE(lenient.tracked_resources.at(0).missing_from_store);
    EXPECT_TRUE(lenient.unreadable_resources.empty());
  }
}

// A record read from the store becomes the manifest that replaces it: the versions upserted are
// decided on it, and its id goes first in the lineage, which keeps the newest ids only.
TEST(CloudManifestTest, ARecordReadBecomesTheSuccessorOfTheManifestItWasReadFrom) {
  CloudManifest stored = small_manifest();
  stored.tracked_resources = {entry("a.md")};
  // Fills the lineage to its limit with ids counting up from zero, so one more id must push one
  // out.
  for (std::size_t at = 0; at < kLineageLength; ++at) stored.lineage.push_back(fmt::format("{:016x}", at));
  stored.generation = 41;
  const std::string text = ASSERT_OK(stored.to_json_pretty());
  CloudManifest next = ASSERT_OK(CloudManifest::from_json(text));
  // One version is new and one replaces an entry, so both ways of upserting have to end up with
  // the id of the text that was read.
  ASSERT_OK(next.upsert_resource(entry("b.md")));
  ASSERT_OK(next.upsert_resources({entry("a.md", kHashB)}));
  ManifestResource decided_elsewhere = entry("c.md");
  // An entry that already names its basis keeps it; only the entries without one receive the id of
  // the stored text.
  decided_elsewhere.based_on = "00000000000000ee";
  ASSERT_OK(next.upsert_resource(decided_elsewhere));
  next.become_successor();
  ASSERT_EQ(next.lineage.size(), kLineageLength);
  EXPECT_EQ(next.lineage.front(), manifest_text_id(text));
  // The ids ran from 0 to kLineageLength - 1. The new id took the front, the last one fell off the
  // end, and kLineageLength - 2 is now the last.
  EXPECT_EQ(next.lineage.back(), fmt::format("{:016x}", kLineageLength - 2));
  EXPECT_EQ(next.generation, 42u);
  // The id is cleared because the record no longer stands for a stored text. That is what makes
  // the second call below do nothing.
  EXPECT_EQ(next.stored_id.id, std::nullopt);
  EXPECT_EQ(next.tracked_resources.at(0).based_on, manifest_text_id(text));
  EXPECT_EQ(next.tracked_resources.at(1).based_on, manifest_text_id(text));
  EXPECT_EQ(next.tracked_resources.at(2).based_on, "00000000000000ee");
  // Only once: a record that stands for no stored text replaces nothing.
  const CloudManifest once = next;
  next.become_successor();
  EXPECT_EQ(next.lineage, once.lineage);

  // Built in memory and not read from any text, so there is no id to put in the lineage or on the
  // entry.
  CloudManifest built = small_manifest();
  ASSERT_OK(built.upsert_resource(entry("a.md")));
  built.become_successor();
  EXPECT_TRUE(built.lineage.empty());
  EXPECT_EQ(built.tracked_resources.at(0).based_on, std::nullopt);
}

TEST(CloudManifestTest, CreateTrimsAndChecksInOrder) {
  // A blank name is trimmed to an empty text and stays present, whereas a name that was not given
  // stays absent.
  const CloudManifest manifest =
      ASSERT_OK(CloudManifest::create("  acme/tool \n", "   ", std::string(" ") + kDevice + " "));
  EXPECT_EQ(manifest.project_identity, "acme/tool");
  EXPECT_EQ(manifest.project_name, "");
  EXPECT_EQ(manifest.last_device_id, kDevice);
  EXPECT_EQ(manifest.schema_version, 1u);
  EXPECT_EQ(manifest.created_at, manifest.updated_at);
  EXPECT_TRUE(manifest.tracked_resources.empty());
  EXPECT_EQ(manifest.metadata, std::nullopt);
  EXPECT_EQ(ASSERT_OK(CloudManifest::create("p", std::nullopt, kDevice)).project_name, std::nullopt);

  // The device id is bad here too; the identity is checked first, so its error is the one
  // returned.
  EXPECT_ERROR(CloudManifest::create(" \t", "n", "bad"), ErrorCode::ValidationError,
               "Project identity cannot be empty");
  // The message quotes the trimmed id, without the blanks around it.
  EXPECT_ERROR(CloudManifest::create("p", "n", " x "), ErrorCode::ValidationError,
               "Last Device ID 'x' is not a valid UUID");
  EXPECT_ERROR(CloudManifest::create("p", "n", "  "), ErrorCode::ValidationError, "Last Device ID cannot be empty");
}

TEST(CloudManifestTest, ValidateReportsTheFirstProblemInOrder) {
  CloudManifest manifest = small_manifest();
  // The second entry has a bad path and a bad hash, the third only a bad hash. From here on each
  // step breaks something that is checked earlier and leaves the later faults in place, so the
  // error shown proves the order.
  manifest.tracked_resources = {entry("ok.md"), entry("../escape.md", "bad"), entry("b.md", "also-bad")};
  const auto bad_path = checks::validate_relative_path("../escape.md");
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(manifest.validate().error(), bad_path.error());  // the path is checked before the hash

  // Takes out the entry with the bad path, so the hash of the last one becomes the first problem.
  manifest.tracked_resources.erase(manifest.tracked_resources.begin() + 1);
  EXPECT_ERROR(manifest.validate(), ErrorCode::ValidationError, "Invalid SHA-256 hash format: 'also-bad'");
  manifest.last_device_id = "nope";
  EXPECT_ERROR(manifest.validate(), ErrorCode::ValidationError, "Last Device ID 'nope' is not a valid UUID");
  // An em space: blank characters beyond ASCII count as blank too.
  manifest.project_identity = "\u2003";
  EXPECT_ERROR(manifest.validate(), ErrorCode::ValidationError, "Project identity cannot be empty");
  manifest.schema_version = 0;
  EXPECT_ERROR(manifest.validate(), ErrorCode::ValidationError, "Schema version must be greater than 0");
}

TEST(CloudManifestTest, UpsertReplacesInPlaceOrAppends) {
  CloudManifest manifest = small_manifest();
  for (const char* path : {"a.md", "b.md", "c.md", "d.md"}) ASSERT_OK(manifest.upsert_resource(entry(path)));
  // Set far back so that the later comparison proves the update without the test having to wait
  // for the clock.
  manifest.updated_at = manifest_time("2000-01-01T00:00:00Z");

  ManifestResource replacement = entry("c.md", kHashB);
  replacement.size_bytes = 99;
  ASSERT_OK(manifest.upsert_resource(replacement));
  ASSERT_EQ(manifest.tracked_resources.size(), 4u);
  // The entry keeps its third place, so replacing a version does not reorder the list.
  EXPECT_EQ(manifest.tracked_resources[2], replacement);
  EXPECT_GT(manifest.updated_at, manifest_time("2000-01-01T00:00:00Z"));
  EXPECT_EQ(manifest.created_at, manifest_time("2025-03-01T10:15:30Z"));

  ASSERT_OK(manifest.upsert_resource(entry("e.md")));
  EXPECT_EQ(manifest.tracked_resources.back().relative_path, "e.md");

  // A refused upsert must leave the record exactly as it was, so the checks have to come before
  // any change.
  const CloudManifest before = manifest;
  EXPECT_ERROR_CODE(manifest.upsert_resource(entry("../x.md")), ErrorCode::SecurityViolation);
  EXPECT_ERROR(manifest.upsert_resource(entry("x.md", "sha256:abc")), ErrorCode::ValidationError,
               "Invalid SHA-256 hash format: 'sha256:abc'");
  EXPECT_EQ(manifest, before);
}

TEST(CloudManifestTest, UpsertingManyIsUpsertingEachInTurn) {
  CloudManifest manifest = small_manifest();
  // A manifest another device wrote may name a path twice: the first entry is the one replaced.
  manifest.tracked_resources = {entry("a.md"), entry("b.md"), entry("a.md", kHashB)};
  // Names c.md twice, so the second one must replace the entry that the same batch has just
  // appended. The result is a.md with the new hash, b.md, the untouched second a.md, c.md with the
  // new hash, and d.md.
  const std::vector<ManifestResource> batch = {entry("c.md"), entry("a.md", kHashB), entry("d.md"),
                                               entry("c.md", kHashB)};
  CloudManifest one_by_one = manifest;
  for (const auto& resource : batch) ASSERT_OK(one_by_one.upsert_resource(resource));

  ASSERT_OK(manifest.upsert_resources(batch));
  // Compares the entries only, because the two records take their updated_at from the clock at
  // different moments.
  EXPECT_EQ(manifest.tracked_resources, one_by_one.tracked_resources);
  EXPECT_GT(manifest.updated_at, small_manifest().updated_at);

  const CloudManifest before = manifest;
  // The first entry is good and the second is not. Neither may be added, so the whole batch is
  // checked before anything changes.
  EXPECT_ERROR_CODE(manifest.upsert_resources({entry("e.md"), entry("../x.md")}), ErrorCode::SecurityViolation);
  EXPECT_EQ(manifest, before);
}

TEST(CloudManifestTest, RemoveMatchesTheNormalisedPathOrTheExactText) {
  CloudManifest manifest = small_manifest();
  // "../odd" has no valid normalised form, so it can only be removed by its exact text. Without
  // that second way such an entry would stay forever.
  manifest.tracked_resources = {entry("a/b.md"), entry("../odd"), entry("c.md"), entry("a/b.md")};
  manifest.updated_at = manifest_time("2000-01-01T00:00:00Z");

  EXPECT_FALSE(manifest.remove_resource("zzz.md"));
  // Removing nothing is not a change, so the time stays as it was.
  EXPECT_EQ(manifest.updated_at, manifest_time("2000-01-01T00:00:00Z"));

  // Normalises to a/b.md and removes both entries of that name. With "../odd" gone as well, one of
  // the four is left.
  EXPECT_TRUE(manifest.remove_resource("./a//b.md"));
  EXPECT_GT(manifest.updated_at, manifest_time("2000-01-01T00:00:00Z"));
  EXPECT_TRUE(manifest.remove_resource("../odd"));
  ASSERT_EQ(manifest.tracked_resources.size(), 1u);
  EXPECT_EQ(manifest.tracked_resources[0].relative_path, "c.md");
}

TEST(CloudManifestTest, NewResourceNormalisesThePathAndKeepsTheHash) {
  const std::string prefixed = std::string("sha256:") + kHashA;
  const ManifestResource resource =
      ASSERT_OK(ManifestResource::create("./rules//a.md", ContextResourceType::of(ContextResourceType::Kind::Skill),
                                         prefixed, 5, manifest_time("2025-01-01T00:00:00Z")));
  EXPECT_EQ(resource.relative_path, "rules/a.md");
  // The hash is checked but not rewritten, so its prefix stays, whereas the path is stored in its
  // normalised form.
  EXPECT_EQ(resource.hash, prefixed);
  EXPECT_EQ(resource.metadata, std::nullopt);

  // Dropping the first digit leaves 63, one too few. The expected message gets the same text by
  // starting one character into the constant.
  EXPECT_ERROR(ManifestResource::create("a.md", ContextResourceType::file(), std::string(kHashA).substr(1), 5,
                                        manifest_time("2025-01-01T00:00:00Z")),
               ErrorCode::ValidationError, std::string("Invalid SHA-256 hash format: '") + (kHashA + 1) + "'");
  // The path and the hash are both bad; the path's error wins, as it does in validate().
  EXPECT_ERROR_CODE(
      ManifestResource::create("../a.md", ContextResourceType::file(), "bad", 5, manifest_time("2025-01-01T00:00:00Z")),
      ErrorCode::SecurityViolation);
}

TEST(ContextResourceTypeTest, ParsesStoredWords) {
  using Kind = ContextResourceType::Kind;
  struct Case {
    const char* text;
    ContextResourceType type;
  };
  // Text is trimmed and lower-cased before it is compared, and what matches no known word becomes
  // a custom type under its lower-case name. The word "custom" itself is such a name.
  const Case cases[] = {
      {" Rule ", ContextResourceType::of(Kind::Rule)},
      {"FILE", ContextResourceType::file()},
      {"conversation", ContextResourceType::of(Kind::Conversation)},
      {"My Notes", ContextResourceType::custom("my notes")},
      {"custom", ContextResourceType::custom("custom")},
      {"STRASSE ß", ContextResourceType::custom("strasse ß")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ASSERT_OK(ContextResourceType::parse(c.text)), c.type) << c.text;
  }
  EXPECT_ERROR(ContextResourceType::parse(" \n "), ErrorCode::ValidationError, "Context resource type cannot be empty");
  // Lower-casing belongs to parse(). A type made directly through custom() keeps its capitals when
  // it is stored.
  EXPECT_EQ(ContextResourceType::custom("My Notes").to_db_text(), "My Notes");
  EXPECT_EQ(ContextResourceType::of(Kind::Prompt).to_db_text(), "prompt");
}

TEST(ProviderMetadataTest, ReadsStoredText) {
  // An empty object equals a default record, so every member is optional, and blanks around the
  // object are allowed.
  EXPECT_EQ(ASSERT_OK(ProviderMetadata::from_json(" {} \n")), ProviderMetadata{});
  // The members may come in any order, and the unknown x is skipped.
  const ProviderMetadata full = ASSERT_OK(ProviderMetadata::from_json(
      R"({"remoteEtag":"e","providerType":"Dropbox","custom":{"rev":"1"},"remoteNodeId":"n","remoteVersionId":"v","x":0})"));
  EXPECT_EQ(full.provider_type, "Dropbox");
  EXPECT_EQ(full.custom, (std::map<std::string, std::string>{{"rev", "1"}}));

  struct Row {
    const char* text;
    const char* details;
  };
  // A null is refused for the custom map, unlike in a manifest, where null metadata reads as
  // absent. Its column, 14, is that of the last letter of null.
  const Row rows[] = {
      {R"({"custom":null})", "invalid type: unit value, expected a map at line 1 column 14"},
      {R"({"remoteEtag":1})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct ProviderMetadata at line 1 column 3"},
  };
  for (const auto& row : rows) {
    const auto read = ProviderMetadata::from_json(row.text);
    ASSERT_FALSE(read.has_value()) << row.text;
    EXPECT_EQ(read.error(), AppError::from_json_error(row.details)) << row.text;
  }
}

// The words are matched exactly: a capital letter is enough for a refusal, and the error then
// lists the accepted words.
TEST(RestoreStrategyTest, ReadsExactlyTheThreeWords) {
  EXPECT_EQ(read_restore_strategy(json::Json("keep_local"), {}).value(), RestoreStrategy::KeepLocal);
  EXPECT_EQ(read_restore_strategy(json::Json("backup_local"), {}).value(), RestoreStrategy::BackupLocal);
  EXPECT_EQ(read_restore_strategy(json::Json("Overwrite"), {}).error(),
            "unknown variant `Overwrite`, expected one of `overwrite`, `keep_local`, `backup_local`");
}

}  // namespace
}  // namespace mq::model
