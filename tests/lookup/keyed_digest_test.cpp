// SHA-256 and HMAC-SHA-256 against the published test vectors (FIPS 180-4 examples, RFC 4231).
#include "lookup/keyed_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ostrel {
namespace {

// Checks SHA-256 and HMAC-SHA-256 by comparing digests, written as lower-case hex, with known
// values. A hash is started, fed zero or more times and then finished; a keyed digest needs its
// key set beforehand and is started from it. The plain hashes are fed in pieces of several sizes,
// the keyed ones in a single call. Keys that are not readable text can be given as hex digits and
// turned into raw bytes.
std::string hex(const unsigned char *bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    // The high four bits come first, so the byte 0x2b becomes "2b".
    text += "0123456789abcdef"[bytes[i] >> 4];
    text += "0123456789abcdef"[bytes[i] & 15];
  }
  return text;
}

std::string sha256Of(const std::string &message, size_t pieceSize) {
  Sha256 hash;
  startSha256(hash);
  // Fed in pieces, so that block boundaries fall everywhere.
  for (size_t at = 0; at < message.size(); at += pieceSize) {
    // The last piece is cut to what is left: 64 bytes by 63 are fed as 63 and 1. An empty message
    // is never fed at all.
    feedSha256(hash, message.data() + at, std::min(pieceSize, message.size() - at));
  }
  unsigned char digest[SHA256_DIGEST_BYTES];
  finishSha256(hash, digest);
  return hex(digest, sizeof digest);
}

TEST(Sha256Test, MatchesThePublishedDigests) {
  struct Case {
    std::string message, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the padding fits, just does not fit, and needs a block of its own.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const Case &c : cases) {
    // With a block of 64 bytes, pieces of 63 make later feeds straddle a block boundary, 64 meets
    // it exactly, and 1000000 passes each message in one call.
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000000}}) {
      EXPECT_EQ(sha256Of(c.message, piece), c.digest) << c.message.size() << " bytes by " << piece;
    }
  }
}

std::string bytes(const std::string &hexText) {
  std::string out;
  // Two digits make one byte, "19" giving 25. The bound i + 1 leaves out a single digit at the
  // end.
  for (size_t i = 0; i + 1 < hexText.size(); i += 2) {
    out += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(KeyedDigestTest, MatchesTheRfc4231Vectors) {
  struct Case {
    std::string key, message, digest;
  };
  // The keys of 4, 20 and 25 bytes are shorter than a 64-byte block and those of 131 bytes longer,
  // so both ways of preparing a key are run.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // A key longer than a block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case &c : cases) {
    KeyedDigestKey key;
    setKeyedDigestKey(key, c.key.data(), c.key.size());
    KeyedDigest digest;
    startKeyedDigest(digest, key);
    feedKeyedDigest(digest, c.message.data(), c.message.size());
    unsigned char out[SHA256_DIGEST_BYTES];
    finishKeyedDigest(digest, out);
    EXPECT_EQ(hex(out, sizeof out), c.digest) << c.message;
  }
}

}  // namespace
}  // namespace ostrel
