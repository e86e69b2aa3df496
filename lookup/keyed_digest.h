// HMAC-SHA-256 (RFC 2104): a one-way value of a secret that only this process can reproduce.
#pragma once

#include <cstddef>

#include "lookup/sha256.h"

namespace ostrel {

// The hash states after the key's inner and outer pads, worked out once per key so that a
// digest costs only the message's blocks and two more.
struct KeyedDigestKey {
  Sha256 inner;
  Sha256 outer;
};

void setKeyedDigestKey(KeyedDigestKey &key, const void *keyBytes, size_t keyLength);

struct KeyedDigest {
  Sha256 inner;
  const KeyedDigestKey *key;
};

void startKeyedDigest(KeyedDigest &digest, const KeyedDigestKey &key);
void feedKeyedDigest(KeyedDigest &digest, const void *bytes, size_t length);
// The digest of everything fed in. The running state, which held the bytes, is wiped.
void finishKeyedDigest(KeyedDigest &digest, unsigned char out[SHA256_DIGEST_BYTES]);

}  // namespace ostrel
