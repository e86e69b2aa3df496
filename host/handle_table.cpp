// The registry of live handles: stamps in sharded, chunked slot arrays.
#include "host/handle_table.hpp"

#include <new>

namespace ostrel::host {

// The tag sits at bit 56 and above, a shift that a 32-bit value could not hold.
static_assert(sizeof(std::uintptr_t) == 8, "handle stamps need 64-bit pointers");

// constinit turns any loss of constant initialization into a compile error.
constinit Immortal<HandleTable> detail::handleTableStorage;

// Threads are dealt shards in turn on first use and keep them; the seventeenth shares shard 0 with
// the first.
unsigned HandleTable::threadShard() noexcept {
  static std::atomic<unsigned> next{0};
  thread_local unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % SHARD_COUNT;
  return shard;
}

// The caller must hold the shard's mutex. A freed slot is reused before a fresh one is taken.
std::uintptr_t HandleTable::issueLocked(unsigned shardIndex, HandleKind kind, void *object,
                                        std::uint32_t indexLimit) {
  Shard &shard = shards_[shardIndex];
  std::uint32_t index = shard.freeHead != NO_SLOT ? shard.freeHead : shard.used;
  // Checked before anything changes, so a throw leaves the shard as it was.
  if (index >= indexLimit || index == CHUNK_SIZE * CHUNK_COUNT) throw std::bad_alloc();
  Slot *slot = nullptr;
  if (index == shard.freeHead) {
    // The high bits of the index choose the chunk and the low 12 the slot: index 5000 is slot 904
    // of chunk 1.
    slot = &shard.chunks[index >> CHUNK_BITS].load(
        std::memory_order_relaxed)[index & (CHUNK_SIZE - 1)];
    shard.freeHead = slot->nextFree;
  } else {
    std::uint32_t chunkIndex = index >> CHUNK_BITS;
    Slot *chunk = shard.chunks[chunkIndex].load(std::memory_order_relaxed);
    if (!chunk) {
      shard.ownedChunks.reserve(shard.ownedChunks.size() + 1);
      shard.ownedChunks.push_back(std::make_unique<Slot[]>(CHUNK_SIZE));
      chunk = shard.ownedChunks.back().get();
      // Lookups read this pointer without a lock; the release store makes the constructed slots
      // visible to them.
      shard.chunks[chunkIndex].store(chunk, std::memory_order_release);
    }
    // Counted only once the chunk exists, so a failed allocation uses up no index.
    ++shard.used;
    slot = &chunk[index & (CHUNK_SIZE - 1)];
  }
  // A Message (kind 5) in shard 2, generation 0, slot 7 gets 0x5E52000000000007.
  std::uintptr_t stamp = TAG << TAG_SHIFT | std::uintptr_t(kind) << KIND_SHIFT |
                         std::uintptr_t(shardIndex) << SHARD_SHIFT |
                         std::uintptr_t(slot->generation) << GENERATION_SHIFT | index;
  // The object goes in before the stamp, so a lookup that matches the stamp also sees its object.
  slot->object.store(object, std::memory_order_relaxed);
  slot->stamp.store(stamp, std::memory_order_release);
  return stamp;
}

void HandleTable::releaseLocked(std::uintptr_t handle) noexcept {
  Slot *slot = slotOf(handle);
  if (!slot || slot->stamp.load(std::memory_order_relaxed) != handle) return;
  slot->stamp.store(0, std::memory_order_release);
  slot->object.store(nullptr, std::memory_order_relaxed);
  // The next handle from this slot differs from the released one: generation 0 becomes 1, and old
  // copies no longer match.
  slot->generation = (slot->generation + 1) & FIELD_MASK;
  Shard &shard = shards_[shardOf(handle)];
  slot->nextFree = shard.freeHead;
  shard.freeHead = std::uint32_t(handle & FIELD_MASK);
}

std::uintptr_t HandleTable::issue(HandleKind kind, void *object) {
  unsigned shard = threadShard();
  std::lock_guard lock(shards_[shard].mutex);
  return issueLocked(shard, kind, object);
}

void HandleTable::release(std::uintptr_t handle) noexcept {
  // Tested before the value is used to pick a shard. Member handles carry another tag, so they are
  // ignored here too.
  if (handle >> TAG_SHIFT != TAG) return;
  std::lock_guard lock(shards_[shardOf(handle)].mutex);
  releaseLocked(handle);
}

std::unique_lock<std::mutex> &HandleTable::Batch::lockShard(unsigned shard) noexcept {
  if (!lock_.owns_lock() || shard != shard_) {
    // The old lock goes before the new one is taken. A batch thus holds at most one shard, and two
    // batches cannot deadlock on each other.
    if (lock_.owns_lock()) lock_.unlock();
    lock_ = std::unique_lock(table_.shards_[shard].mutex);
    shard_ = shard;
  }
  return lock_;
}

std::uintptr_t HandleTable::Batch::issue(HandleKind kind, void *object) {
  // A release in between may have moved the lock to another shard, so each issue asks for its own
  // again.
  lockShard(issueShard_);
  return table_.issueLocked(issueShard_, kind, object);
}

std::uintptr_t HandleTable::Batch::issueGroup(void *object) {
  lockShard(issueShard_);
  // The limit is 1048576, so the slot index fits the 20 bits memberHandle keeps; a larger one
  // would be cut and point to another group.
  return table_.issueLocked(issueShard_, HandleKind::ElementBlock, object,
                            std::uint32_t(GROUP_INDEX_MASK + 1));
}

void HandleTable::Batch::release(std::uintptr_t handle) noexcept {
  if (handle >> TAG_SHIFT != TAG) return;
  lockShard(shardOf(handle));
  table_.releaseLocked(handle);
}

}  // namespace ostrel::host
