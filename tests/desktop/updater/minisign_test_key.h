/*
 * Makes Ed25519 key pairs with libsodium and renders keys and signatures as minisign text files.
 * generate() fills a key; the file builders join a two-letter algorithm tag, the key id and the
 * raw key or signature into one base64 line. The encoded_ variants put the finished file through
 * base64 a second time, the form the updater settings and feeds carry.
 */
#pragma once

#include "core/util/base64.h"

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace mq::testing {

// A minisign key pair made for one test, writing public-key and signature files the way the
// minisign tool does.
struct MinisignTestKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  static MinisignTestKey generate() {
    // sodium_init returns 1 when the library is already set up, so repeated calls are fine; a
    // negative result alone means failure.
    if (sodium_init() < 0) return {};
    MinisignTestKey key;
    randombytes_buf(key.key_id.data(), key.key_id.size());
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
  }

  // Another key that claims this key's id: only the signature itself can tell them apart.
  [[nodiscard]] MinisignTestKey impostor() const {
    MinisignTestKey other = generate();
    other.key_id = key_id;
    return other;
  }

  [[nodiscard]] std::string public_key_file() const {
    // The base64 line holds 2 tag + 8 id + 32 key = 42 bytes, which makes 56 characters.
    return "untrusted comment: minisign public key\n" + util::base64_encode("Ed" + bytes(key_id) + bytes(public_key)) +
           "\n";
  }
  [[nodiscard]] std::string encoded_public_key() const { return util::base64_encode(public_key_file()); }

  [[nodiscard]] std::string signature_file(std::string_view data, std::string_view trusted_comment,
                                           bool prehashed = true) const {
    std::string message(data);
    // A prehashed signature covers the 64-byte BLAKE2b digest, a legacy one the data itself. The
    // tag written below must agree: "ED" for the digest, "Ed" for the data.
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), as_bytes(data), data.size(), nullptr, 0);
      message = bytes(digest);
    }
    const std::string signature = sign(message);
    // This second signature covers the first one followed by the comment, so editing the comment
    // alone breaks it.
    const std::string global = sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" +
           util::base64_encode((prehashed ? "ED" : "Ed") + bytes(key_id) + signature) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + util::base64_encode(global) + "\n";
  }
  [[nodiscard]] std::string encoded_signature(std::string_view data, std::string_view trusted_comment = "timestamp:1",
                                              bool prehashed = true) const {
    return util::base64_encode(signature_file(data, trusted_comment, prehashed));
  }

 private:
  template <size_t N>
  static std::string bytes(const std::array<unsigned char, N>& array) {
    return std::string(reinterpret_cast<const char*>(array.data()), N);
  }
  static const unsigned char* as_bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
  }
  [[nodiscard]] std::string sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, as_bytes(message), message.size(), secret_key.data());
    return bytes(signature);
  }
};

}  // namespace mq::testing
