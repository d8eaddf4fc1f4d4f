#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace mq::desktop::updater {

// Keys and signatures in the minisign format (Ed25519). A public-key file is an
// "untrusted comment: " line and a Base64 line of the algorithm "Ed", an 8-byte key id and the
// 32-byte key. A signature file is an "untrusted comment: " line, a Base64 line of the
// algorithm ("Ed": the signature covers the file itself; "ED": it covers the file's
// BLAKE2b-512 hash), the signer's key id and the 64-byte signature, then a "trusted comment: "
// line and a Base64 line of the global signature, which covers the signature followed by the
// trusted comment, so the comment cannot be changed either.

inline constexpr size_t kMinisignKeyIdBytes = 8;
using MinisignKeyId = std::array<unsigned char, kMinisignKeyIdBytes>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class MinisignAlgorithm {
  // "Ed": the signature covers the data itself.
  Plain,
  // "ED": the signature covers the data's BLAKE2b-512 hash.
  Prehashed,
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// A signature file larger than this is refused before it is read further.
inline constexpr size_t kMaxMinisignFileBytes = 16 * 1024;

// From the text of a public-key file.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);
// From the Base64 of a public-key file, the form builds and update feeds carry (white space
// around it is ignored).
[[nodiscard]] std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text);

[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);
[[nodiscard]] std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view base64_text);

// Checks, in this order, that the signature was made with this key (key id), that it covers
// the data, and that the global signature covers it and the trusted comment. Answers the
// trusted comment; the refusal says which check failed.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign(std::string_view data,
                                                                      const MinisignSignature& signature,
                                                                      const MinisignPublicKey& key);

// Checks that the signature was made with this key (key id) and that its global signature
// covers it and the trusted comment, without the signed data: what a release's signed claims
// are judged by before its package is downloaded. Answers the trusted comment.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign_trusted_comment(
    const MinisignSignature& signature, const MinisignPublicKey& key);

// Like verify_minisign for the content of an open regular file, read from its start in pieces
// so that a large file never sits in memory whole. Only a prehashed signature can be checked
// that way; a plain one is refused.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign_file(int fd, const MinisignSignature& signature,
                                                                           const MinisignPublicKey& key);

// The key id as the minisign tool prints it: 16 upper-case hexadecimal digits of the id read
// as a little-endian number.
[[nodiscard]] std::string minisign_key_id_text(const MinisignKeyId& key_id);

}  // namespace mq::desktop::updater
