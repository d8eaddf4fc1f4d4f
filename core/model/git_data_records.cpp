/*
 * Turns GitHub's answers about blobs, trees, commits and references into records, and request
 * records into JSON bodies. An answer's text goes through json::read_text to a reader that first
 * insists on an object and then fills a local record key by key; nested objects have small readers
 * of their own. The first failure ends the read, so a caller gets a whole record or an error. The
 * to_json functions work the other way and are what request_body calls before it makes the text.
 */
#include "core/model/git_data_records.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

// Reads the nested "object" of a reference. It has the value-and-location signature that
// json::into_record expects, because it runs inside GitRef's reader and not on a text of its own.
json::ReadResult<GitRefObject> read_ref_object(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct GitRefObject"));
  GitRefObject object;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("sha", json::into(object.sha))
                  .required("type", json::into(object.type))
                  .optional("url", json::into(object.url))
                  .run());
  return object;
}

// Reads a commit's "tree", which only points to a tree by its sha. The entries themselves are read
// by GitTree::from_json.
json::ReadResult<GitCommitTree> read_commit_tree(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct GitCommitTree"));
  GitCommitTree tree;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("sha", json::into(tree.sha))
                  .optional("url", json::into(tree.url))
                  .run());
  return tree;
}

json::ReadResult<GitCommitParent> read_commit_parent(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct GitCommitParent"));
  GitCommitParent parent;
  MQ_READ_TRY(json::ObjectReader(value, where).required("sha", json::into(parent.sha)).run());
  return parent;
}

// Reads one entry of a tree listing. "size" is optional because GitHub gives it for files but not
// for subfolders, so an absent size must not be taken for 0.
json::ReadResult<GitTreeItem> read_tree_item(const json::Json& value, const json::Location& where) {
  MQ_READ_TRY(json::expect_object(value, where, "struct GitTreeItem"));
  GitTreeItem item;
  MQ_READ_TRY(json::ObjectReader(value, where)
                  .required("path", json::into(item.path))
                  .required("mode", json::into(item.mode))
                  .required("type", json::into(item.type))
                  .optional("sha", json::into(item.sha))
                  .optional("size", json::into(item.size))
                  .run());
  return item;
}

// Has the same shape as the record readers so that json::into_record can fill an optional bool
// with it. json::read_bool sees only the value, so the location is added to its error here.
json::ReadResult<bool> read_flag(const json::Json& value, const json::Location& where) {
  auto flag = json::read_bool(value);
  if (!flag) return std::unexpected(where.place(flag.error()));
  return *flag;
}

// The answers that carry nothing the store needs but their identifier.
template <typename Response>
json::ReadResult<Response> read_sha_only(std::string_view text, std::string_view name) {
  // The record name is the only thing besides the type that differs between the uses. The captured
  // view must outlive the read, which holds for the string literals passed below.
  const auto reader = [name](const json::Json& value, const json::Location& where) -> json::ReadResult<Response> {
    MQ_READ_TRY(json::expect_object(value, where, name));
    Response response;
    MQ_READ_TRY(json::ObjectReader(value, where).required("sha", json::into(response.sha)).run());
    return response;
  };
  return json::read_text<Response>(text, reader);
}

}  // namespace

json::ReadResult<CreateBlobResponse> CreateBlobResponse::from_json(std::string_view text) {
  // This answer has its own reader instead of read_sha_only because its "url" is kept as well.
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<CreateBlobResponse> {
    MQ_READ_TRY(json::expect_object(value, where, "struct CreateBlobResponse"));
    CreateBlobResponse response;
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("sha", json::into(response.sha))
                    .optional("url", json::into(response.url))
                    .run());
    return response;
  };
  return json::read_text<CreateBlobResponse>(text, reader);
}

json::ReadResult<CreateTreeResponse> CreateTreeResponse::from_json(std::string_view text) {
  return read_sha_only<CreateTreeResponse>(text, "struct CreateTreeResponse");
}

json::ReadResult<CreateCommitResponse> CreateCommitResponse::from_json(std::string_view text) {
  return read_sha_only<CreateCommitResponse>(text, "struct CreateCommitResponse");
}

json::ReadResult<GitRef> GitRef::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<GitRef> {
    MQ_READ_TRY(json::expect_object(value, where, "struct GitRef"));
    GitRef ref;
    // For example, {"ref":"refs/heads/main","object":{"sha":"ab12","type":"commit"}} reads with
    // node_id and url absent. Without "object" the whole read fails, since a reference that points
    // nowhere is of no use.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("ref", json::into(ref.ref))
                    .optional("node_id", json::into(ref.node_id))
                    .optional("url", json::into(ref.url))
                    .required("object", json::into_record(ref.object, &read_ref_object))
                    .run());
    return ref;
  };
  return json::read_text<GitRef>(text, reader);
}

json::ReadResult<GitCommit> GitCommit::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<GitCommit> {
    MQ_READ_TRY(json::expect_object(value, where, "struct GitCommit"));
    GitCommit commit;
    // "tree" is required while "message" and "parents" are not, so code that uses those two must
    // be ready for them to be absent even after a successful read.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("sha", json::into(commit.sha))
                    .required("tree", json::into_record(commit.tree, &read_commit_tree))
                    .optional("message", json::into(commit.message))
                    .optional("parents", json::into_record_list(commit.parents, &read_commit_parent))
                    .run());
    return commit;
  };
  return json::read_text<GitCommit>(text, reader);
}

json::ReadResult<GitTree> GitTree::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<GitTree> {
    MQ_READ_TRY(json::expect_object(value, where, "struct GitTree"));
    GitTree tree;
    // GitHub sets "truncated" to true when it cuts a long listing short. Such an answer still
    // reads successfully with a partial list, so a caller that takes a missing path for a deleted
    // one must look at the flag first. An absent flag stays absent and does not become false.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("sha", json::into(tree.sha))
                    .optional("tree", json::into_record_list(tree.tree, &read_tree_item))
                    .optional("truncated", json::into_record(tree.truncated, &read_flag))
                    .run());
    return tree;
  };
  return json::read_text<GitTree>(text, reader);
}

json::ReadResult<GitBlob> GitBlob::from_json(std::string_view text) {
  const auto reader = [](const json::Json& value, const json::Location& where) -> json::ReadResult<GitBlob> {
    MQ_READ_TRY(json::expect_object(value, where, "struct GitBlob"));
    GitBlob blob;
    // The content is stored as it was sent, still in the form that "encoding" names, which is why
    // both are required. Nothing is decoded here, and "size" is not compared with the content.
    MQ_READ_TRY(json::ObjectReader(value, where)
                    .required("sha", json::into(blob.sha))
                    .optional("size", json::into(blob.size))
                    .required("content", json::into(blob.content))
                    .required("encoding", json::into(blob.encoding))
                    .run());
    return blob;
  };
  return json::read_text<GitBlob>(text, reader);
}

void to_json(json::Json& out, const CreateBlobRequest& request) {
  // Starting from a new object drops whatever the output held before, so no old key can slip into
  // the body. The other writers here do the same.
  out = json::Json::object();
  // The content must already be in the form "encoding" names: this function copies both and
  // encodes nothing.
  out["content"] = request.content;
  out["encoding"] = request.encoding;
}

void to_json(json::Json& out, const CreateTreeEntry& entry) {
  out = json::Json::object();
  out["path"] = entry.path;
  out["mode"] = entry.mode;
  out["type"] = entry.type;
  // Exactly one of "content" and "sha" is written, and content wins when both are set. The test is
  // for presence, not length, so an empty text still creates an empty file. With neither set the
  // entry carries "sha":null, which removes the path from the base tree.
  if (entry.content) {
    out["content"] = *entry.content;
  } else {
    out["sha"] = json::nullable(entry.sha);
  }
}

void to_json(json::Json& out, const CreateTreeRequest& request) {
  out = json::Json::object();
  // With a base tree the entries are changes on top of it; without one GitHub builds the new tree
  // from these entries alone, so leaving it out by mistake would drop every other file.
  json::put_present(out, "base_tree", request.base_tree);
  json::Json entries = json::Json::array();
  // push_back converts the entry through the CreateTreeEntry overload above, so the rule for
  // content and sha holds in the list too.
  for (const auto& entry : request.tree) entries.push_back(entry);
  out["tree"] = std::move(entries);
}

void to_json(json::Json& out, const CreateCommitRequest& request) {
  out = json::Json::object();
  out["message"] = request.message;
  out["tree"] = request.tree;
  // The array is created before the loop so that a first commit, which has no parents, sends
  // "parents":[] and not a missing key.
  out["parents"] = json::Json::array();
  for (const auto& parent : request.parents) out["parents"].push_back(parent);
}

void to_json(json::Json& out, const UpdateRefRequest& request) {
  out = json::Json::object();
  out["sha"] = request.sha;
  // Written even when false. With false GitHub refuses an update that is not a fast-forward, which
  // keeps commits pushed by others in the branch's history.
  out["force"] = request.force;
}

void to_json(json::Json& out, const CreateRefRequest& request) {
  out = json::Json::object();
  // The name goes out as held; no "refs/heads/" is put in front, so the caller must supply the
  // full reference name.
  out["ref"] = request.ref;
  out["sha"] = request.sha;
}

}  // namespace mq::model
