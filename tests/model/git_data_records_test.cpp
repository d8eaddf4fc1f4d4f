// The git data answers (references, commits, trees, blobs) and the request bodies.
#include "core/model/git_data_records.h"

#include <gtest/gtest.h>

#include "support/record_reading.h"

#include <functional>
#include <string>

namespace mq::model {
namespace {

using Reader = testing::ReadOutcome;
using testing::read_outcome;

// Each constant wraps one from_json as a function from text to error text, with an empty string
// when the text read. The record types differ, but wrapped this way they share one type, so a
// single table can hold cases for them all.
const Reader kRef = read_outcome(&GitRef::from_json);
const Reader kCommit = read_outcome(&GitCommit::from_json);
const Reader kTree = read_outcome(&GitTree::from_json);
const Reader kBlob = read_outcome(&GitBlob::from_json);
const Reader kCreatedBlob = read_outcome(&CreateBlobResponse::from_json);
const Reader kCreatedTree = read_outcome(&CreateTreeResponse::from_json);
const Reader kCreatedCommit = read_outcome(&CreateCommitResponse::from_json);

// read points at one of the constants above, which live as long as the program, and error is a
// part of the expected message, not the whole of it.
struct GitRefusedCase {
  const char* name;
  const Reader* read;
  const char* text;
  const char* error;
};

// A null counts as a key already seen: the row with ref first null and then text expects the
// duplicate to be reported, not the type of the null.
TEST(GitDataRecordsTest, AnswersThatBreakARuleAreRefused) {
  // The message tells two faults of a number apart. A size of -1 is an integer outside the range
  // and gives "invalid value", while 1.5 and "5" are not integers at all and give "invalid type".
  // A null in a required member is a wrong type, not a missing field.
  const GitRefusedCase rows[] = {
      {"ref without object", &kRef, R"({"ref":"refs/heads/main"})", "missing field `object`"},
      {"ref object without type", &kRef, R"({"ref":"r","object":{"sha":"a"}})", "missing field `type`"},
      {"ref object null", &kRef, R"({"ref":"r","object":null})", "invalid type"},
      {"ref twice with null first", &kRef, R"({"ref":null,"ref":"r","object":{"sha":"a","type":"commit"}})",
       "duplicate field `ref`"},
      {"commit without tree", &kCommit, R"({"sha":"c"})", "missing field `tree`"},
      {"commit parents not a list", &kCommit, R"({"sha":"c","tree":{"sha":"t"},"parents":{}})", "invalid type"},
      {"commit parent without sha", &kCommit, R"({"sha":"c","tree":{"sha":"t"},"parents":[{"sha":"p"},{}]})",
       "missing field `sha`"},
      {"tree null list", &kTree, R"({"sha":"t","tree":null})", "invalid type"},
      {"tree item without mode", &kTree, R"({"sha":"t","tree":[{"path":"a","type":"blob"}]})", "missing field `mode`"},
      {"tree item size negative", &kTree,
       R"({"sha":"t","tree":[{"path":"a","mode":"100644","type":"blob","size":-1}]})", "invalid value"},
      {"tree item size fraction", &kTree,
       R"({"sha":"t","tree":[{"path":"a","mode":"100644","type":"blob","size":1.5}]})", "invalid type"},
      {"tree item size as text", &kTree,
       R"({"sha":"t","tree":[{"path":"a","mode":"100644","type":"blob","size":"5"}]})", "invalid type"},
      {"tree truncated as text", &kTree, R"({"sha":"t","truncated":"no"})", "invalid type"},
      {"blob with sha only", &kBlob, R"({"sha":"b"})", "missing field `content`"},
      {"blob sha as number", &kBlob, R"({"sha":1,"content":"","encoding":"utf-8"})", "invalid type"},
      {"created blob followed by text", &kCreatedBlob, "{\"sha\":\"b\"}\nx", "trailing characters"},
      {"created tree without sha", &kCreatedTree, R"({"url":"u"})", "missing field `sha`"},
      {"created commit sha null", &kCreatedCommit, R"({"sha":null})", "invalid type"},
      {"created commit as array", &kCreatedCommit, R"(["c"])", "invalid type"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty string means the text was read, so it is ruled out before the message is searched.
    // The assertion ends the whole test, and the rows after a text that was wrongly read do not
    // run.
    const std::string error = (*row.read)(row.text);
    ASSERT_FALSE(error.empty()) << "read although it should not";
    // Searching for a part keeps the rows free of the position and the expected type that a
    // message may also hold.
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
}

TEST(GitDataRecordsTest, AnswersReadWithOptionalPartsAbsentAndUnknownKeysSkipped) {
  // The line break after the object is accepted, whereas the refused row with a line break and
  // then an x fails on the x. The null node_id, the unknown key extra inside object and the
  // unknown x leave nothing in the record.
  const auto ref = GitRef::from_json(
      R"({"ref":"refs/heads/main","node_id":null,"object":{"sha":"abc","type":"commit","extra":{"a":[1,2]}},"x":[]})"
      "\n");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(*ref, (GitRef{"refs/heads/main", std::nullopt, std::nullopt, GitRefObject{"abc", "commit", std::nullopt}}));

  // A null list of parents and an empty one stay distinct: null leaves the optional without a
  // value, while [] gives it a list of length zero. Code that reads parents has to check for a
  // value before it looks at the list.
  const auto no_parents = GitCommit::from_json(R"({"sha":"c","tree":{"sha":"t"},"parents":null})");
  ASSERT_TRUE(no_parents.has_value()) << no_parents.error();
  EXPECT_FALSE(no_parents->parents.has_value());
  const auto empty_parents = GitCommit::from_json(R"({"sha":"c","tree":{"sha":"t"},"parents":[],"message":"m"})");
  ASSERT_TRUE(empty_parents.has_value()) << empty_parents.error();
  ASSERT_TRUE(empty_parents->parents.has_value());
  EXPECT_TRUE(empty_parents->parents->empty());

  // Here a missing list does read as an empty one, since tree is a plain list and not an optional.
  // An explicit null for it is still refused, as a row of the table above shows.
  const auto bare_tree = GitTree::from_json(R"({"sha":"t"})");
  ASSERT_TRUE(bare_tree.has_value()) << bare_tree.error();
  EXPECT_TRUE(bare_tree->tree.empty());
  // The three items cover the edges of the optional members: a size of 0 without a sha, a null sha
  // without a size, and the largest unsigned 64-bit size.
  const auto tree =
      GitTree::from_json(R"({"sha":"t","truncated":true,"tree":[{"path":"a","mode":"100644","type":"blob","size":0},)"
                         R"({"path":"d","mode":"040000","type":"tree","sha":null,"url":"u"},)"
                         R"({"path":"b","mode":"100644","type":"blob","sha":"s","size":18446744073709551615}]})");
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(tree->truncated, true);
  ASSERT_EQ(tree->tree.size(), 3u);
  // The size of 0 must come back as a value. An item without a size has std::nullopt there, as the
  // next one does, so zero and unknown cannot be mixed up.
  EXPECT_EQ(tree->tree[0], (GitTreeItem{"a", "100644", "blob", std::nullopt, 0}));
  EXPECT_EQ(tree->tree[1], (GitTreeItem{"d", "040000", "tree", std::nullopt, std::nullopt}));
  // 18446744073709551615 is 2^64 - 1. It would not survive a detour through a signed integer or a
  // double, so the reader has to keep the number unsigned all the way.
  EXPECT_EQ(tree->tree[2].size, 18446744073709551615u);

  // The content stays base64 as it was sent, with the line break that the JSON escape stands for.
  // Reading the record does not decode it, so whoever uses content must decode it and cope with
  // line breaks.
  const auto blob = GitBlob::from_json(R"({"sha":"b","size":null,"content":"aGk=\n","encoding":"base64"})");
  ASSERT_TRUE(blob.has_value()) << blob.error();
  EXPECT_EQ(*blob, (GitBlob{"b", std::nullopt, "aGk=\n", "base64"}));
}

// The bodies are compared as whole strings, so the order of the members, the lack of spaces and
// the form of each escape are all part of what is fixed here.
TEST(GitDataRecordsTest, RequestBodiesAreWrittenByteForByte) {
  struct Row {
    const char* name;
    std::string body;
    const char* expected;
  };
  const Row rows[] = {
      {"blob", request_body(CreateBlobRequest{.content = "aGk=+/"}), R"({"content":"aGk=+/","encoding":"base64"})"},
      {"tree without base", request_body(CreateTreeRequest{.tree = {CreateTreeEntry{.path = "a.md", .sha = "s1"}}}),
       R"({"tree":[{"path":"a.md","mode":"100644","type":"blob","sha":"s1"}]})"},
      {"tree with base and a deletion",
       request_body(CreateTreeRequest{.base_tree = "bt",
                                      .tree = {CreateTreeEntry{.path = "projects/k/gone.md"},
                                               CreateTreeEntry{.path = "projects/k/new.md", .sha = "s2"}}}),
       R"({"base_tree":"bt","tree":[{"path":"projects/k/gone.md","mode":"100644","type":"blob","sha":null},)"
       R"({"path":"projects/k/new.md","mode":"100644","type":"blob","sha":"s2"}]})"},
      {"tree with no entries", request_body(CreateTreeRequest{.base_tree = "bt"}), R"({"base_tree":"bt","tree":[]})"},
      {"commit without parents", request_body(CreateCommitRequest{.message = "m", .tree = "t"}),
       R"({"message":"m","tree":"t","parents":[]})"},
      {"commit with escapes",
       request_body(
           CreateCommitRequest{.message = "say \"hi\"\\ \n\t\b\f\r\x01 Größe/ü", .tree = "t", .parents = {"p1", "p2"}}),
       R"({"message":"say \"hi\"\\ \n\t\b\f\r\u0001 Größe/ü","tree":"t","parents":["p1","p2"]})"},
      {"path with quote and line break",
       request_body(CreateTreeRequest{.tree = {CreateTreeEntry{.path = "a\"b\nc/é.md", .sha = "s"}}}),
       R"({"tree":[{"path":"a\"b\nc/é.md","mode":"100644","type":"blob","sha":"s"}]})"},
      {"ref update", request_body(UpdateRefRequest{.sha = "c"}), R"({"sha":"c","force":false})"},
      {"ref creation", request_body(CreateRefRequest{.ref = "refs/heads/main", .sha = "c"}),
       R"({"ref":"refs/heads/main","sha":"c"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's body is a std::string, so this compares the text and not the pointers, and a
    // mismatch does not keep the later rows from running.
    EXPECT_EQ(row.body, row.expected);
  }
}

}  // namespace
}  // namespace mq::model
