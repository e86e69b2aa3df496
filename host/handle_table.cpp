// The registry of live handles: stamps in sharded, chunked slot arrays.
#include "host/handle_table.hpp"

#include <new>

namespace ostrel::host {

namespace {

// 0x5E in the top byte keeps every stamp away from any address a process can hold.
constexpr std::uintptr_t TAG = 0x5E;
constexpr unsigned TAG_SHIFT = 56;
constexpr unsigned KIND_SHIFT = 52;
constexpr unsigned SHARD_SHIFT = 48;
constexpr unsigned GENERATION_SHIFT = 24;
constexpr std::uintptr_t FIELD_MASK = 0xFFFFFF;  // generation and index: 24 bits each

static_assert(sizeof(std::uintptr_t) == 8, "handle stamps need 64-bit pointers");

std::uintptr_t stampOf(HandleKind kind, unsigned shard, std::uint32_t generation,
                       std::uint32_t index) noexcept {
  return TAG << TAG_SHIFT | std::uintptr_t(kind) << KIND_SHIFT |
         std::uintptr_t(shard) << SHARD_SHIFT | (generation & FIELD_MASK) << GENERATION_SHIFT |
         (index & FIELD_MASK);
}

}  // namespace

HandleTable &handleTable() noexcept {
  // Never destroyed: a message or a module that outlives main may still release handles.
  union Immortal {
    HandleTable table;
    Immortal() : table() {}
    ~Immortal() {}
  };
  static Immortal immortal;
  return immortal.table;
}

unsigned HandleTable::shardOf(std::uintptr_t handle) noexcept {
  return unsigned(handle >> SHARD_SHIFT) & (SHARD_COUNT - 1);
}

unsigned HandleTable::threadShard() noexcept {
  static std::atomic<unsigned> next{0};
  thread_local unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % SHARD_COUNT;
  return shard;
}

HandleTable::Slot *HandleTable::slotOf(std::uintptr_t handle) const noexcept {
  if (handle >> TAG_SHIFT != TAG) return nullptr;
  std::uint32_t index = std::uint32_t(handle & FIELD_MASK);
  const Shard &shard = shards_[shardOf(handle)];
  Slot *chunk = shard.chunks[index >> CHUNK_BITS].load(std::memory_order_acquire);
  return chunk ? &chunk[index & (CHUNK_SIZE - 1)] : nullptr;
}

void *HandleTable::find(const void *handle, HandleKind kind) const noexcept {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if ((value >> KIND_SHIFT & 0xF) != std::uintptr_t(kind)) return nullptr;
  Slot *slot = slotOf(value);
  if (!slot || slot->stamp.load(std::memory_order_acquire) != value) return nullptr;
  return slot->object.load(std::memory_order_relaxed);
}

std::uintptr_t HandleTable::issueLocked(unsigned shardIndex, HandleKind kind, void *object) {
  Shard &shard = shards_[shardIndex];
  std::uint32_t index = shard.freeHead;
  Slot *slot = nullptr;
  if (index != NO_SLOT) {
    slot = &shard.chunks[index >> CHUNK_BITS].load(
        std::memory_order_relaxed)[index & (CHUNK_SIZE - 1)];
    shard.freeHead = slot->nextFree;
  } else {
    if (shard.used == CHUNK_SIZE * CHUNK_COUNT) throw std::bad_alloc();
    index = shard.used;
    std::uint32_t chunkIndex = index >> CHUNK_BITS;
    Slot *chunk = shard.chunks[chunkIndex].load(std::memory_order_relaxed);
    if (!chunk) {
      shard.ownedChunks.reserve(shard.ownedChunks.size() + 1);
      shard.ownedChunks.push_back(std::make_unique<Slot[]>(CHUNK_SIZE));
      chunk = shard.ownedChunks.back().get();
      shard.chunks[chunkIndex].store(chunk, std::memory_order_release);
    }
    ++shard.used;
    slot = &chunk[index & (CHUNK_SIZE - 1)];
  }
  std::uintptr_t stamp = stampOf(kind, shardIndex, slot->generation, index);
  slot->object.store(object, std::memory_order_relaxed);
  slot->stamp.store(stamp, std::memory_order_release);
  return stamp;
}

void HandleTable::releaseLocked(std::uintptr_t handle) noexcept {
  Slot *slot = slotOf(handle);
  if (!slot || slot->stamp.load(std::memory_order_relaxed) != handle) return;
  slot->stamp.store(0, std::memory_order_release);
  slot->object.store(nullptr, std::memory_order_relaxed);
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
  if (handle >> TAG_SHIFT != TAG) return;
  std::lock_guard lock(shards_[shardOf(handle)].mutex);
  releaseLocked(handle);
}

std::unique_lock<std::mutex> &HandleTable::Batch::lockShard(unsigned shard) noexcept {
  if (!lock_.owns_lock() || shard != shard_) {
    if (lock_.owns_lock()) lock_.unlock();
    lock_ = std::unique_lock(table_.shards_[shard].mutex);
    shard_ = shard;
  }
  return lock_;
}

std::uintptr_t HandleTable::Batch::issue(HandleKind kind, void *object) {
  unsigned shard = threadShard();
  lockShard(shard);
  return table_.issueLocked(shard, kind, object);
}

void HandleTable::Batch::release(std::uintptr_t handle) noexcept {
  if (handle >> TAG_SHIFT != TAG) return;
  lockShard(shardOf(handle));
  table_.releaseLocked(handle);
}

}  // namespace ostrel::host
