/*
 * Makes an Ed25519 key pair and a random eight-byte key id with libsodium, and writes both the key
 * and signatures as minisign text. The key line and a signature line are each base64 of a
 * two-letter tag, the key id, and the key or signature bytes. sign signs the data itself for Ed,
 * or its 64-byte BLAKE2b hash for ED. It then signs that signature followed by the trusted
 * comment, which binds the comment to it.
 */
#pragma once
// A minisign key pair made for a test, and release signatures made with it: the default prehashed form
// ("ED"), or the legacy unhashed one ("Ed") that the program must refuse.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace desktop_test {

inline std::string sodium_base64(const std::vector<unsigned char>& bytes) {
  // The encoded length counts a terminating NUL, so the string is one character longer than the
  // text until it is resized.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct ReleaseSigner {
  ReleaseSigner() {
    // sodium_init returns 1 when libsodium is already initialised, which is fine; only -1 is a
    // failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  // The public key as the line a key file holds.
  std::string key_line() const {
    // 2 tag bytes, 8 id bytes and 32 key bytes make 42 bytes, or 56 base64 characters.
    std::vector<unsigned char> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key_id.begin(), key_id.end());
    bytes.insert(bytes.end(), public_key.begin(), public_key.end());
    return sodium_base64(bytes);
  }

  std::string public_file() const { return "untrusted comment: test key\n" + key_line() + "\n"; }

  std::string sign(const std::string& data, const std::string& trusted, const char* algorithm = "ED") const {
    std::vector<unsigned char> message(data.begin(), data.end());
    if (std::string(algorithm) == "ED") {
      message.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
    }
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key.data());
    // The tag is the first two characters of algorithm, so algorithm must hold at least two.
    std::vector<unsigned char> line{static_cast<unsigned char>(algorithm[0]), static_cast<unsigned char>(algorithm[1])};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());

    std::vector<unsigned char> comment(signature.begin(), signature.end());
    comment.insert(comment.end(), trusted.begin(), trusted.end());
    std::vector<unsigned char> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, comment.data(), comment.size(), secret_key.data());
    return "untrusted comment: signature\n" + sodium_base64(line) + "\ntrusted comment: " + trusted + "\n" +
           sodium_base64(global) + "\n";
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<unsigned char, 8> key_id{};
};

}  // namespace desktop_test
