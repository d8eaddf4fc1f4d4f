#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

// The records of the git data requests (blobs, trees, commits, branch references), with
// GitHub's own key names. Answers are read strictly as to required keys, types, repeated keys
// and trailing text; keys no record names are skipped. Request bodies are written compactly,
// keys in declaration order.

struct CreateBlobResponse {
  std::string sha{};
  std::optional<std::string> url{};

  [[nodiscard]] static json::ReadResult<CreateBlobResponse> from_json(std::string_view text);
  bool operator==(const CreateBlobResponse&) const = default;
};

struct CreateTreeResponse {
  std::string sha{};

  [[nodiscard]] static json::ReadResult<CreateTreeResponse> from_json(std::string_view text);
  bool operator==(const CreateTreeResponse&) const = default;
};

struct CreateCommitResponse {
  std::string sha{};

  [[nodiscard]] static json::ReadResult<CreateCommitResponse> from_json(std::string_view text);
  bool operator==(const CreateCommitResponse&) const = default;
};

struct GitRefObject {
  std::string sha{};
  std::string type{};
  std::optional<std::string> url{};

  bool operator==(const GitRefObject&) const = default;
};

struct GitRef {
  std::string ref{};
  std::optional<std::string> node_id{};
  std::optional<std::string> url{};
  GitRefObject object{};

  [[nodiscard]] static json::ReadResult<GitRef> from_json(std::string_view text);
  bool operator==(const GitRef&) const = default;
};

struct GitCommitTree {
  std::string sha{};
  std::optional<std::string> url{};

  bool operator==(const GitCommitTree&) const = default;
};

struct GitCommitParent {
  std::string sha{};

  bool operator==(const GitCommitParent&) const = default;
};

struct GitCommit {
  std::string sha{};
  GitCommitTree tree{};
  std::optional<std::string> message{};
  // Absent when the key is missing or null; an empty array is an empty list.
  std::optional<std::vector<GitCommitParent>> parents{};

  [[nodiscard]] static json::ReadResult<GitCommit> from_json(std::string_view text);
  bool operator==(const GitCommit&) const = default;
};

struct GitTreeItem {
  std::string path{};
  std::string mode{};
  std::string type{};
  std::optional<std::string> sha{};
  std::optional<uint64_t> size{};

  bool operator==(const GitTreeItem&) const = default;
};

struct GitTree {
  std::string sha{};
  // A missing "tree" is an empty list; null fails the read.
  std::vector<GitTreeItem> tree{};
  std::optional<bool> truncated{};

  [[nodiscard]] static json::ReadResult<GitTree> from_json(std::string_view text);
  bool operator==(const GitTree&) const = default;
};

struct GitBlob {
  std::string sha{};
  std::optional<uint64_t> size{};
  std::string content{};
  std::string encoding{};

  [[nodiscard]] static json::ReadResult<GitBlob> from_json(std::string_view text);
  bool operator==(const GitBlob&) const = default;
};

struct CreateBlobRequest {
  std::string content{};
  std::string encoding = "base64";
};
void to_json(json::Json& out, const CreateBlobRequest& request);

struct CreateTreeEntry {
  std::string path{};
  std::string mode = "100644";
  std::string type = "blob";
  // Absent for a deleted path: written as null, never left out.
  std::optional<std::string> sha{};
  // Text the service writes as the entry's blob itself, sent instead of "sha" (which is then
  // left out), so a text file needs no blob request of its own.
  std::optional<std::string> content{};
};
void to_json(json::Json& out, const CreateTreeEntry& entry);

struct CreateTreeRequest {
  // Left out of the body when absent.
  std::optional<std::string> base_tree{};
  std::vector<CreateTreeEntry> tree{};
};
void to_json(json::Json& out, const CreateTreeRequest& request);

struct CreateCommitRequest {
  std::string message{};
  std::string tree{};
  std::vector<std::string> parents{};
};
void to_json(json::Json& out, const CreateCommitRequest& request);

struct UpdateRefRequest {
  std::string sha{};
  bool force = false;
};
void to_json(json::Json& out, const UpdateRefRequest& request);

struct CreateRefRequest {
  std::string ref{};
  std::string sha{};
};
void to_json(json::Json& out, const CreateRefRequest& request);

// The compact JSON text of a request body (no white space; see json::to_compact_text).
template <typename Request>
[[nodiscard]] std::string request_body(const Request& request) {
  json::Json value;
  to_json(value, request);
  return json::to_compact_text(value);
}

}  // namespace mq::model
