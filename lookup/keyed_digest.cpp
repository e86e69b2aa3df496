// HMAC-SHA-256 over the module's own SHA-256, with the padded key hashed once per key.
#include "lookup/keyed_digest.h"

#include <cstring>

namespace ostrel {

void setKeyedDigestKey(KeyedDigestKey &key, const void *keyBytes, size_t keyLength) {
  unsigned char block[SHA256_BLOCK_BYTES] = {};
  // A key longer than a block is replaced by its hash, as the construction prescribes.
  if (keyLength > SHA256_BLOCK_BYTES) {
    Sha256 hash;
    startSha256(hash);
    feedSha256(hash, keyBytes, keyLength);
    finishSha256(hash, block);
    explicit_bzero(&hash, sizeof hash);
  } else {
    std::memcpy(block, keyBytes, keyLength);
  }
  unsigned char pad[SHA256_BLOCK_BYTES];
  for (size_t i = 0; i < SHA256_BLOCK_BYTES; ++i) pad[i] = block[i] ^ 0x36;
  startSha256(key.inner);
  feedSha256(key.inner, pad, sizeof pad);
  for (size_t i = 0; i < SHA256_BLOCK_BYTES; ++i) pad[i] = block[i] ^ 0x5c;
  startSha256(key.outer);
  feedSha256(key.outer, pad, sizeof pad);
  explicit_bzero(pad, sizeof pad);
  explicit_bzero(block, sizeof block);
}

void startKeyedDigest(KeyedDigest &digest, const KeyedDigestKey &key) {
  digest.inner = key.inner;
  digest.key = &key;
}

void feedKeyedDigest(KeyedDigest &digest, const void *bytes, size_t length) {
  feedSha256(digest.inner, bytes, length);
}

void finishKeyedDigest(KeyedDigest &digest, unsigned char out[SHA256_DIGEST_BYTES]) {
  unsigned char innerDigest[SHA256_DIGEST_BYTES];
  finishSha256(digest.inner, innerDigest);
  Sha256 outer = digest.key->outer;
  feedSha256(outer, innerDigest, sizeof innerDigest);
  finishSha256(outer, out);
  explicit_bzero(innerDigest, sizeof innerDigest);
  explicit_bzero(&outer, sizeof outer);
  explicit_bzero(&digest.inner, sizeof digest.inner);
}

}  // namespace ostrel
