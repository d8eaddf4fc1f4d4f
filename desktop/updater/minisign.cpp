/*
 * Reads minisign public keys and signatures and checks them with libsodium. Parsing splits the
 * text into lines, decodes the Base64 ones to an exact length and cuts them at fixed offsets into
 * the key and signature structs. Each verification first compares key ids, which also initialises
 * libsodium, and ends with the global signature; the full ones check the signature over the data
 * or its hash in between. Errors travel as short phrases, and success yields the trusted comment,
 * so callers receive that text only after it has been verified.
 */
#include "desktop/updater/minisign.h"

#include "core/util/base64.h"
#include "core/util/unicode.h"

#include <fmt/format.h>
#include <sodium.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace mq::desktop::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm, key id and key: 2 + 8 + 32 = 42 bytes once decoded.
constexpr size_t kPublicKeyBytes = 2 + kMinisignKeyIdBytes + 32;
// Algorithm, key id and signature: 2 + 8 + 64 = 74 bytes once decoded.
constexpr size_t kSignatureLineBytes = 2 + kMinisignKeyIdBytes + 64;

// The lines of a file without their line ends ("\n" or "\r\n"); a final line end adds no line.
std::vector<std::string_view> minisign_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // while "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a further line end the count is npos, and substr then takes all that is left.
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The exact length check is what lets callers slice the result at fixed offsets without testing
// its size again. The last argument names the line in the error text.
std::expected<std::string, std::string> decode_line(std::string_view line, size_t expected_bytes,
                                                    std::string_view what) {
  auto bytes = util::base64_decode(line);
  if (!bytes) return std::unexpected(fmt::format("the {} is not valid Base64", what));
  if (bytes->size() != expected_bytes) {
    return std::unexpected(fmt::format("the {} holds {} bytes instead of {}", what, bytes->size(), expected_bytes));
  }
  return bytes;
}

// Copies exactly N bytes, N being the size of the array, so the source must hold at least that
// many; the callers ensure it through decode_line.
template <size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Must succeed before the verification and hashing calls; check_signer sees to that for each
// public verify function.
bool libsodium_ready() {
  // Safe to call from any thread and more than once; later calls only report success.
  return sodium_init() >= 0;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = minisign_lines(file_text);
  // The count is strict: one final line end is fine, but an additional blank line makes three
  // lines and is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("a public key is an untrusted comment line followed by the key line"));
  }
  const auto bytes = decode_line(lines[1], kPublicKeyBytes, "public key line");
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view view(*bytes);
  // The comparison is case-sensitive. "ED" marks a prehashed signature and is not accepted for a
  // key.
  if (!view.starts_with("Ed")) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  MinisignPublicKey key;
  // Of the 42 bytes, 2 to 9 are the key id and 10 to 41 the key.
  copy_bytes(key.key_id, view.substr(2, kMinisignKeyIdBytes));
  copy_bytes(key.key, view.substr(2 + kMinisignKeyIdBytes));
  return key;
}

std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text) {
  // This Base64 wraps the whole key file, whose second line is itself Base64, so the key bytes are
  // decoded twice on the way in.
  const auto file_text = util::base64_decode(util::trim_white_space_view(base64_text));
  if (!file_text) return std::unexpected(std::string("the public key is not valid Base64"));
  return parse_minisign_public_key(*file_text);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
  // The limit comes before any splitting or decoding, so the work done on oversized input stays
  // small.
  if (file_text.size() > kMaxMinisignFileBytes) {
    return std::unexpected(fmt::format("the signature is larger than {} bytes", kMaxMinisignFileBytes));
  }
  const auto lines = minisign_lines(file_text);
  if (lines.size() != 4) {
    return std::unexpected(
        std::string("a signature is four lines: untrusted comment, signature, trusted comment, global signature"));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the signature's first line is not an untrusted comment"));
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the signature's third line is not a trusted comment"));
  }
  const auto signature_line = decode_line(lines[1], kSignatureLineBytes, "signature line");
  if (!signature_line) return std::unexpected(signature_line.error());
  // The global signature line holds the bare 64 bytes, with no algorithm or key id in front.
  const auto global = decode_line(lines[3], 64, "global signature line");
  if (!global) return std::unexpected(global.error());

  const std::string_view view(*signature_line);
  MinisignSignature signature;
  // Only the case of the second letter tells the two algorithms apart, and it decides later what
  // the signature is checked against.
  if (view.starts_with("ED")) {
    signature.algorithm = MinisignAlgorithm::Prehashed;
  } else if (view.starts_with("Ed")) {
    signature.algorithm = MinisignAlgorithm::Plain;
  } else {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  copy_bytes(signature.key_id, view.substr(2, kMinisignKeyIdBytes));
  copy_bytes(signature.signature, view.substr(2 + kMinisignKeyIdBytes));
  // Stored without its prefix, because the global signature covers only the text after it. Putting
  // the prefix back or trimming the text would make check_trusted_comment fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view base64_text) {
  // Trimmed first so that surrounding white space does not count towards the limit.
  base64_text = util::trim_white_space_view(base64_text);
  // Base64 takes four characters for three bytes.
  if (base64_text.size() > (kMaxMinisignFileBytes / 3 + 1) * 4) {
    // 16384 / 3 + 1 is 5462, times four 21848 characters, just what a file of the full 16384 bytes
    // needs. That many unpadded characters could decode to 16386 bytes, so
    // parse_minisign_signature checks the exact limit again.
    return std::unexpected(fmt::format("the signature is larger than {} bytes", kMaxMinisignFileBytes));
  }
  const auto file_text = util::base64_decode(base64_text);
  if (!file_text) return std::unexpected(std::string("the signature is not valid Base64"));
  return parse_minisign_signature(*file_text);
}

namespace {

// The key id is only a label and proves nothing by itself. Comparing it early gives a clear
// message for a different key; the proof comes from the signature checks that follow.
std::expected<void, std::string> check_signer(const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (!libsodium_ready()) return std::unexpected(std::string("the signature library could not be initialised"));
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("it was made with the key {}, not with this build's key {}",
                                       minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id)));
  }
  return {};
}

// The signature proper over what it covers: the data, or the data's hash.
std::expected<void, std::string> check_signed_message(const unsigned char* message, size_t message_size,
                                                      const MinisignSignature& signature,
                                                      const MinisignPublicKey& key) {
  // libsodium answers 0 for a match, so a nonzero result is the refusal.
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  return {};
}

std::expected<std::string, std::string> check_trusted_comment(const MinisignSignature& signature,
                                                              const MinisignPublicKey& key) {
  // The signed message is the 64 raw signature bytes followed directly by the comment text. The
  // length is passed explicitly because those bytes may include zeros, which would end a C string.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), as_bytes(global_message), global_message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return signature.trusted_comment;
}

using FileDigest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// pread takes its own offset, so hashing starts at byte 0 wherever the descriptor stands and
// leaves its position unchanged.
std::expected<FileDigest, std::string> hash_file(int fd) {
  crypto_generichash_state state;
  // No key is used. BLAKE2b mixes the output length into its state, so this length must match the
  // one given to the final call.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(size_t{1} << 20);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    // An interrupted read consumed nothing, so it is repeated at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("the file could not be read: {}", std::strerror(errno)));
    if (got == 0) break;
    // Only the bytes actually read are hashed, since a read may be shorter than the buffer.
    crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  FileDigest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

std::expected<std::string, std::string> verify_minisign(std::string_view data, const MinisignSignature& signature,
                                                        const MinisignPublicKey& key) {
  if (auto signer = check_signer(signature, key); !signer) return std::unexpected(signer.error());
  // Declared outside the branch because message may point into it until the signature has been
  // checked.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = as_bytes(data);
  size_t message_size = data.size();
  if (signature.algorithm == MinisignAlgorithm::Prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (auto signed_message = check_signed_message(message, message_size, signature, key); !signed_message) {
    return std::unexpected(signed_message.error());
  }
  return check_trusted_comment(signature, key);
}

std::expected<std::string, std::string> verify_minisign_trusted_comment(const MinisignSignature& signature,
                                                                        const MinisignPublicKey& key) {
  // Success here says nothing about the data itself, which still has to pass one of the other two
  // checks.
  if (auto signer = check_signer(signature, key); !signer) return std::unexpected(signer.error());
  return check_trusted_comment(signature, key);
}

std::expected<std::string, std::string> verify_minisign_file(int fd, const MinisignSignature& signature,
                                                             const MinisignPublicKey& key) {
  if (auto signer = check_signer(signature, key); !signer) return std::unexpected(signer.error());
  // Refused before the file is read, since a plain signature needs the complete content as one
  // message.
  if (signature.algorithm != MinisignAlgorithm::Prehashed) {
    return std::unexpected(std::string("it is a legacy signature of the whole file, not of its hash"));
  }
  const auto digest = hash_file(fd);
  if (!digest) return std::unexpected(digest.error());
  if (auto signed_message = check_signed_message(digest->data(), digest->size(), signature, key); !signed_message) {
    return std::unexpected(signed_message.error());
  }
  return check_trusted_comment(signature, key);
}

std::string minisign_key_id_text(const MinisignKeyId& key_id) {
  std::string text;
  // Walks from the last byte to the first, the most significant of a little-endian number: the
  // bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) text += fmt::format("{:02X}", *byte);
  return text;
}

}  // namespace mq::desktop::updater
