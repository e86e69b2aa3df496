// SHA-256 (FIPS 180-4), small and self-contained: the module's one hash, under its keyed digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

enum : size_t { SHA256_BLOCK_BYTES = 64, SHA256_DIGEST_BYTES = 32 };

// A running hash. Its block buffer holds the last bytes fed in (a password, say): wipe the
// record with explicit_bzero once it is done with.
struct Sha256 {
  uint32_t state[8];
  uint64_t totalBytes;
  unsigned char block[SHA256_BLOCK_BYTES];
  size_t blockBytes;
};

void startSha256(Sha256 &hash);
void feedSha256(Sha256 &hash, const void *bytes, size_t length);
// The digest of everything fed in; the record is spent afterwards.
void finishSha256(Sha256 &hash, unsigned char digest[SHA256_DIGEST_BYTES]);

}  // namespace ostrel
