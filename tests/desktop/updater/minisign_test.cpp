/*
 * Signs data with freshly generated keys, passes the texts through the readers and checks either
 * the comment that verification returns or the exact refusal. Two signatures are involved: the
 * second line of a signature file covers the signed data, and the fourth covers the comment on the
 * third line. Altered inputs are made from good ones by replacing a single line, so each refusal
 * has one cause. Parsing has to succeed before verification is reached, which is why malformed
 * texts have a test of their own.
 */
#include "desktop/updater/minisign.h"

#include "core/util/base64.h"
#include "tests/desktop/updater/minisign_test_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace mq::testing {
namespace {

using desktop::updater::decode_minisign_public_key;
using desktop::updater::decode_minisign_signature;
using desktop::updater::MinisignAlgorithm;
using desktop::updater::parse_minisign_public_key;
using desktop::updater::parse_minisign_signature;
using desktop::updater::verify_minisign;

// The file's lines, the i-th replaced.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
  // Splits at each newline, so the file has to end with one: text after the last newline would be
  // dropped. An index past the last line makes at() throw.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = file.find('\n'); end != std::string::npos; end = file.find('\n', start)) {
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& each : lines) out += each + "\n";
  return out;
}

// The signature line with its algorithm marker swapped ("ED" <-> "Ed").
std::string with_other_algorithm(const std::string& file) {
  // The first newline ends the comment line, so this is the start of the signature line.
  const size_t start = file.find('\n') + 1;
  const std::string line = file.substr(start, file.find('\n', start) - start);
  std::string bytes = util::base64_decode(line).value();
  // The case of the second letter is the whole difference between the two markers. Key id and
  // signature bytes stay as they were, so the line still parses.
  bytes[1] = bytes[1] == 'D' ? 'd' : 'D';
  return with_line(file, 1, util::base64_encode(bytes));
}

TEST(Minisign, VerifiesOnlyTheSignedFileUnderTheSigningKey) {
  const MinisignTestKey key = MinisignTestKey::generate();
  const MinisignTestKey other_key = MinisignTestKey::generate();
  // Has the same key id but another key pair. The comparison of ids passes, and the refusal must
  // come from the signature itself.
  const MinisignTestKey impostor = key.impostor();
  // The literal is split because a hex escape takes in every hex digit that follows, and the "E"
  // of "ELF" is one.
  const std::string file =
      "\x7f"
      "ELF the new program";
  const std::string comment = "timestamp:1717000000\tfile:Marrowquill.AppImage";

  struct Case {
    std::string what;
    std::string signature_file;
    std::string checked_data;
    // Points at one of the keys above, which outlive the cases.
    const MinisignTestKey* verifying_key;
    std::optional<std::string> refusal;  // none: verifies
  };
  // The last argument of signature_file chooses prehashed or plain. A prehashed signature covers a
  // hash of the file and a plain one the file itself, so swapping the marker makes either fail.
  // The tampered files differ by one added byte or one changed letter. With the third line
  // replaced, the file's own signature still holds, so that refusal comes from the second check.
  const std::vector<Case> cases = {
      {"prehashed, good", key.signature_file(file, comment, true), file, &key, std::nullopt},
      {"plain, good", key.signature_file(file, comment, false), file, &key, std::nullopt},
      {"empty file, good", key.signature_file("", comment, true), "", &key, std::nullopt},
      {"prehashed, tampered file", key.signature_file(file, comment, true), file + "!", &key,
       "the signature does not match the file"},
      {"plain, tampered file", key.signature_file(file, comment, false),
       "\x7f"
       "ELF the new progran",
       &key, "the signature does not match the file"},
      {"another key", key.signature_file(file, comment), file, &other_key,
       "it was made with the key " + desktop::updater::minisign_key_id_text(key.key_id) +
           ", not with this build's key " + desktop::updater::minisign_key_id_text(other_key.key_id)},
      {"another key under the same key id", key.signature_file(file, comment), file, &impostor,
       "the signature does not match the file"},
      {"trusted comment changed", with_line(key.signature_file(file, comment), 2, "trusted comment: timestamp:1"), file,
       &key, "the trusted comment does not match its signature"},
      {"prehashed marker dropped", with_other_algorithm(key.signature_file(file, comment, true)), file, &key,
       "the signature does not match the file"},
      {"prehashed marker added", with_other_algorithm(key.signature_file(file, comment, false)), file, &key,
       "the signature does not match the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto signature = parse_minisign_signature(c.signature_file);
    // Even the altered files must parse, so that each refusal is known to come from verification.
    ASSERT_TRUE(signature.has_value()) << signature.error();
    const auto public_key = decode_minisign_public_key(c.verifying_key->encoded_public_key());
    ASSERT_TRUE(public_key.has_value()) << public_key.error();
    const auto verified = verify_minisign(c.checked_data, *signature, *public_key);
    if (c.refusal) {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error(), *c.refusal);
    } else {
      ASSERT_TRUE(verified.has_value()) << verified.error();
      // Success returns the text of the third line without its "trusted comment: " prefix.
      EXPECT_EQ(*verified, comment);
    }
  }
}

TEST(Minisign, ReadsBothAlgorithmsAndEitherLineEnd) {
  const MinisignTestKey key = MinisignTestKey::generate();
  // The decode functions take the whole file wrapped in Base64 once more; the parse functions take
  // the text itself.
  const auto prehashed = decode_minisign_signature(key.encoded_signature("data", "c", true));
  const auto plain = decode_minisign_signature(key.encoded_signature("data", "c", false));
  ASSERT_TRUE(prehashed && plain);
  EXPECT_EQ(prehashed->algorithm, MinisignAlgorithm::Prehashed);
  EXPECT_EQ(plain->algorithm, MinisignAlgorithm::Plain);
  EXPECT_EQ(prehashed->key_id, key.key_id);

  std::string crlf;
  // Turns each "\n" into "\r\n". The comment must still read as "c", so the carriage return may
  // not end up in the text.
  for (char c : key.signature_file("data", "c")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto read = parse_minisign_signature(crlf);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->trusted_comment, "c");

  // A build setting pasted with a line break around it.
  const auto public_key = decode_minisign_public_key("  " + key.encoded_public_key() + "\n");
  ASSERT_TRUE(public_key.has_value()) << public_key.error();
  EXPECT_EQ(public_key->key_id, key.key_id);
  EXPECT_EQ(public_key->key, key.public_key);
}

TEST(Minisign, RefusesMalformedSignaturesAndKeys) {
  const MinisignTestKey key = MinisignTestKey::generate();
  const std::string good = key.signature_file("data", "c");
  struct Case {
    std::string what;
    std::string text;
    std::string refusal;
  };
  const std::string four_lines =
      "a signature is four lines: untrusted comment, signature, trusted comment, global signature";
  // For three lines, the search starts at size - 2 to skip the final newline and finds the one
  // ending line three. "ED12345678" is 10 bytes, a marker and key id without a signature. "XX"
  // plus 72 is the full 74, so only the marker is wrong. The oversized text also has a fifth line,
  // yet the size is reported, so that check comes first.
  const std::vector<Case> signatures = {
      {"empty", "", four_lines},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), four_lines},
      {"a fifth line", good + "more\n", four_lines},
      {"no untrusted comment", with_line(good, 0, "comment: x"),
       "the signature's first line is not an untrusted comment"},
      {"no trusted comment", with_line(good, 2, "trusted: x"), "the signature's third line is not a trusted comment"},
      {"signature not Base64", with_line(good, 1, "not base64!"), "the signature line is not valid Base64"},
      {"signature too short", with_line(good, 1, util::base64_encode("ED12345678")),
       "the signature line holds 10 bytes instead of 74"},
      {"unknown algorithm", with_line(good, 1, util::base64_encode("XX" + std::string(72, 'a'))),
       "the signature uses an unknown algorithm"},
      {"global signature too short", with_line(good, 3, util::base64_encode("short")),
       "the global signature line holds 5 bytes instead of 64"},
      {"too large", good + std::string(16 * 1024, 'x'), "the signature is larger than 16384 bytes"},
  };
  for (const Case& c : signatures) {
    const auto read = parse_minisign_signature(c.text);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.refusal) << c.what;
  }
  // This message speaks of the signature and not of its line: here the outer Base64 around the
  // whole file is unreadable.
  EXPECT_EQ(decode_minisign_signature("@@@@").error(), "the signature is not valid Base64");

  // The marker plus 40 bytes gives the required 42, 8 for the key id and 32 for the key. In the
  // first case below only the missing comment line is wrong.
  const std::string key_line = util::base64_encode("Ed" + std::string(40, 'k'));
  // "Ed1234" has a good marker but 6 bytes, while "Xy" plus 40 has the right length and a wrong
  // marker, so each case meets just one check.
  const std::vector<Case> keys = {
      {"no comment line", key_line + "\n", "a public key is an untrusted comment line followed by the key line"},
      {"not Base64", "untrusted comment: k\n***\n", "the public key line is not valid Base64"},
      {"too short", "untrusted comment: k\n" + util::base64_encode("Ed1234") + "\n",
       "the public key line holds 6 bytes instead of 42"},
      {"not Ed25519", "untrusted comment: k\n" + util::base64_encode("Xy" + std::string(40, 'k')) + "\n",
       "the public key is not an Ed25519 key"},
  };
  for (const Case& c : keys) {
    const auto read = parse_minisign_public_key(c.text);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.refusal) << c.what;
  }
  EXPECT_EQ(decode_minisign_public_key("not the key").error(), "the public key is not valid Base64");
}

// Made by the minisign tool itself, so the reader agrees with the tool and not only with the
// signer these tests share with it.
TEST(Minisign, VerifiesWhatTheMinisignToolSigned) {
  const std::string key_file =
      "untrusted comment: minisign public key F8069974A4615B5D\n"
      "RWRdW2GkdJkG+PDF+fMVl5d12YvqGuiNa6iFAdbzejJCQiqK866QL5IW\n";
  const std::string data = "Marrowquill 0.1.18\n";
  const std::string prehashed =
      "untrusted comment: signature from minisign secret key\n"
      "RURdW2GkdJkG+OCeOixwaEGWMtNT65GvVsX/7+AgqjPV9Cd2cCF3+h8nOwOV2q0PibVibPgXVYKJ+kP3Tx9ahkV9/XS1lbv2nA4=\n"
      "trusted comment: timestamp:1717000000\tfile:small.bin\thashed\n"
      "lYVJdE5M6aOXmAiGu+F5RMbIR9RAVVSTAYkX2EtMlZW0FN5xKG8BtKdIXFZ5+BtOVXq/hD9vrGgFaSQ6C1o2CQ==\n";
  const std::string plain =
      "untrusted comment: signature from minisign secret key\n"
      "RWRdW2GkdJkG+ONyNaJZ88SWEpKGZAkuK1R29mqEHp2M1UrbprBeBqzdpxFJy8wQTQIji6D2Kt8MuipTPvaEGL4GA5X0JeTvrA4=\n"
      "trusted comment: timestamp:1717000000\tfile:small.bin\n"
      "zvmPsv/R3K8gh6iHHC0xY5puruQC+vg9Fd9wnxZHbYPDDaZE/b7v9JgbRD+u2FGfiBSHMxdVLwLzSW9q6IoGAA==\n";

  const auto key = parse_minisign_public_key(key_file);
  ASSERT_TRUE(key.has_value()) << key.error();
  // The id is taken from the bytes of the key line and must match the one the tool wrote into the
  // comment line.
  EXPECT_EQ(desktop::updater::minisign_key_id_text(key->key_id), "F8069974A4615B5D");
  const auto encoded_key = decode_minisign_public_key(util::base64_encode(key_file));
  ASSERT_TRUE(encoded_key.has_value());
  // The two lines are 56 and 57 bytes, 113 in all; Base64 turns each started group of 3 into 4
  // characters, so 38 groups give 152.
  EXPECT_EQ(util::base64_encode(key_file).size(), 152u);

  for (const auto& [file, comment, algorithm] :
       {std::tuple{prehashed, "timestamp:1717000000\tfile:small.bin\thashed", MinisignAlgorithm::Prehashed},
        std::tuple{plain, "timestamp:1717000000\tfile:small.bin", MinisignAlgorithm::Plain}}) {
    const auto signature = parse_minisign_signature(file);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_EQ(signature->algorithm, algorithm);
    // The good data is checked with the key read from Base64 and the changed data with the key
    // read from plain text, so both readings are used.
    EXPECT_EQ(verify_minisign(data, *signature, *encoded_key), std::string(comment));
    // The data differs from what was signed in one digit of the version, at equal length.
    EXPECT_EQ(verify_minisign("Marrowquill 0.1.19\n", *signature, *key),
              std::unexpected(std::string("the signature does not match the file")));
  }
}

TEST(Minisign, KeyIdReadsAsTheToolPrintsIt) {
  // The id is stored with its lowest byte first and printed as a number, highest byte first, so
  // the last byte 0xef leads the text and 0x01 ends it.
  const desktop::updater::MinisignKeyId id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(desktop::updater::minisign_key_id_text(id), "EFCDAB8967452301");
}

}  // namespace
}  // namespace mq::testing
