// SHA-256 as FIPS 180-4 defines it, one 64-byte block at a time.
#include "lookup/sha256.h"

#include <cstring>

namespace ostrel {

namespace {

// Hashes a byte stream of any length into a 32-byte digest. startSha256 must come first.
// feedSha256 then gathers input in the record's block and runs compressBlock on each full one,
// folding it into the eight state words. finishSha256 pads what is left, compresses it and writes
// the state out. The record carries all progress between calls, so separate records do not affect
// each other.
const uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The bit count must stay within 1 to 31, since shifting a 32-bit word by 32 is undefined. The
// calls here use 2 to 25.
uint32_t rotateRight(uint32_t word, int bits) { return (word >> bits) | (word << (32 - bits)); }

// One round, with the eight working words passed in their rotated places: only d and h
// change, so a caller that rotates the names instead of the values moves no words around.
inline void compressionRound(uint32_t a, uint32_t b, uint32_t c, uint32_t &d, uint32_t e,
                             uint32_t f, uint32_t g, uint32_t &h, uint32_t constantAndWord) {
  uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
  uint32_t choice = g ^ (e & (f ^ g));  // (e & f) ^ (~e & g)
  // Takes the old h, so it must be computed before h is overwritten below.
  uint32_t t1 = h + s1 + choice + constantAndWord;
  uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
  uint32_t majority = (a & b) | (c & (a | b));  // (a & b) ^ (a & c) ^ (b & c)
  d += t1;
  h = t1 + s0 + majority;
}

void compressBlock(uint32_t state[8], const unsigned char *block) {
  uint32_t schedule[64];
  for (int i = 0; i < 16; ++i) {
    // Words are read big-endian whatever the machine's byte order: bytes 61 62 63 80 (hex) give
    // 0x61626380. Each byte is widened to unsigned first, because a promoted int could overflow
    // when shifted by 24.
    schedule[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
                  uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  // Each word needs earlier ones, the nearest two places back, so the schedule must be filled in
  // ascending order.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotateRight(schedule[i - 15], 7) ^ rotateRight(schedule[i - 15], 18) ^
                  (schedule[i - 15] >> 3);
    uint32_t s1 = rotateRight(schedule[i - 2], 17) ^ rotateRight(schedule[i - 2], 19) ^
                  (schedule[i - 2] >> 10);
    schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  // Eight rounds bring the words back to their names.
  for (int i = 0; i < 64; i += 8) {
    compressionRound(a, b, c, d, e, f, g, h, ROUND_CONSTANTS[i] + schedule[i]);
    // The round before left its new first word in h and its new fifth word in d, so h now stands
    // in a's place and d in e's.
    compressionRound(h, a, b, c, d, e, f, g, ROUND_CONSTANTS[i + 1] + schedule[i + 1]);
    compressionRound(g, h, a, b, c, d, e, f, ROUND_CONSTANTS[i + 2] + schedule[i + 2]);
    compressionRound(f, g, h, a, b, c, d, e, ROUND_CONSTANTS[i + 3] + schedule[i + 3]);
    compressionRound(e, f, g, h, a, b, c, d, ROUND_CONSTANTS[i + 4] + schedule[i + 4]);
    compressionRound(d, e, f, g, h, a, b, c, ROUND_CONSTANTS[i + 5] + schedule[i + 5]);
    compressionRound(c, d, e, f, g, h, a, b, ROUND_CONSTANTS[i + 6] + schedule[i + 6]);
    compressionRound(b, c, d, e, f, g, h, a, ROUND_CONSTANTS[i + 7] + schedule[i + 7]);
  }
  // Added to the old state, not stored over it: this chains each block to all blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  // The schedule is derived from the block, which may hold secret bytes.
  explicit_bzero(schedule, sizeof schedule);
}

}  // namespace

// Also readies a spent record for another hash. The block keeps its old bytes, which blockBytes =
// 0 marks as unused.
void startSha256(Sha256 &hash) {
  static const uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(hash.state, INITIAL_STATE, sizeof hash.state);
  hash.totalBytes = 0;
  hash.blockBytes = 0;
}

// How the input is split between calls does not change the digest. With 60 bytes waiting and 70
// fed in, it takes 4 and compresses, takes 64 and compresses, then keeps 2. A length of 0 changes
// nothing.
void feedSha256(Sha256 &hash, const void *bytes, size_t length) {
  const unsigned char *cursor = static_cast<const unsigned char *>(bytes);
  hash.totalBytes += length;
  while (length > 0) {
    size_t take = SHA256_BLOCK_BYTES - hash.blockBytes;
    if (take > length) take = length;
    std::memcpy(hash.block + hash.blockBytes, cursor, take);
    hash.blockBytes += take;
    cursor += take;
    length -= take;
    // A full block is compressed at once, so fewer than 64 bytes wait between calls. finishSha256
    // relies on that room for its 0x80 byte.
    if (hash.blockBytes == SHA256_BLOCK_BYTES) {
      compressBlock(hash.state, hash.block);
      hash.blockBytes = 0;
    }
  }
}

void finishSha256(Sha256 &hash, unsigned char digest[SHA256_DIGEST_BYTES]) {
  const uint64_t totalBits = hash.totalBytes * 8;
  hash.block[hash.blockBytes++] = 0x80;
  // The last 8 bytes are reserved for the length. A 55-byte message plus 0x80 fills 56 bytes and
  // still fits; a 56-byte one reaches 57, so this block is zero-filled and compressed, and the
  // length goes into another.
  if (hash.blockBytes > SHA256_BLOCK_BYTES - 8) {
    std::memset(hash.block + hash.blockBytes, 0, SHA256_BLOCK_BYTES - hash.blockBytes);
    compressBlock(hash.state, hash.block);
    hash.blockBytes = 0;
  }
  std::memset(hash.block + hash.blockBytes, 0, SHA256_BLOCK_BYTES - 8 - hash.blockBytes);
  for (int i = 0; i < 8; ++i) {
    // The length is stored big-endian, lowest byte last: 3 bytes of input are 24 bits, so
    // block[63] is 0x18 and the seven before it are 0.
    hash.block[SHA256_BLOCK_BYTES - 1 - i] = static_cast<unsigned char>(totalBits >> (8 * i));
  }
  compressBlock(hash.state, hash.block);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(hash.state[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(hash.state[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(hash.state[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(hash.state[i]);
  }
}

}  // namespace ostrel
