// The registry of live handles: what the host issued and has not yet released, by kind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/immortal.hpp"

namespace ostrel::host {

enum class HandleKind : std::uint8_t {
  Factory = 1,
  Node,
  Terminal,
  MessageContext,
  Message,
  ElementBlock,  // a block of a message's elements: see issueGroup
};

// A handle is not the object's address but a stamp: tag, kind, shard, generation and slot
// index packed into a pointer-sized value. A pointer the host never issued fails the tag or
// the slot's stamp; a released one fails the generation. Lookups take no lock, since every
// element operation makes one; issuing and releasing lock one shard of sixteen, and each
// thread issues from its own shard, so threads rarely meet.
class HandleTable {
 public:
  constexpr HandleTable() = default;
  HandleTable(const HandleTable &) = delete;
  HandleTable &operator=(const HandleTable &) = delete;

  // Throws std::bad_alloc when no slot or no memory is left.
  std::uintptr_t issue(HandleKind kind, void *object);

  // Element handles. A message makes elements by the thousand, so one slot stands for a
  // group of up to MEMBER_COUNT of them, and an element's handle is its group's stamp with
  // its place in the group: a group costs one issue under the lock, an element none. A
  // member handle keeps the group's shard, generation and slot index, so a member of a
  // released group fails just as a released handle does.
  static constexpr unsigned MEMBER_BITS = 8;
  static constexpr unsigned MEMBER_COUNT = 1u << MEMBER_BITS;
  static std::uintptr_t memberHandle(std::uintptr_t group, unsigned member) noexcept {
    return MEMBER_TAG << TAG_SHIFT | (group >> SHARD_SHIFT & 0xF) << MEMBER_SHARD_SHIFT |
           (group >> GENERATION_SHIFT & FIELD_MASK) << MEMBER_GENERATION_SHIFT |
           (group & GROUP_INDEX_MASK) << MEMBER_BITS | member;
  }
  // The object of a member handle's live group, with the member's place in it; else null.
  // Inline and checked field by field: every element operation makes one.
  void *findMember(const void *handle, unsigned &member) const noexcept {
    auto stamp = reinterpret_cast<std::uintptr_t>(handle);
    if (stamp >> TAG_SHIFT != MEMBER_TAG) return nullptr;
    member = unsigned(stamp) & (MEMBER_COUNT - 1);
    auto index = std::uint32_t(stamp >> MEMBER_BITS & GROUP_INDEX_MASK);
    unsigned shard = unsigned(stamp >> MEMBER_SHARD_SHIFT) & (SHARD_COUNT - 1);
    Slot *chunk = shards_[shard].chunks[index >> CHUNK_BITS].load(std::memory_order_acquire);
    if (!chunk) return nullptr;
    const Slot &slot = chunk[index & (CHUNK_SIZE - 1)];
    std::uintptr_t group =
        TAG << TAG_SHIFT | std::uintptr_t(HandleKind::ElementBlock) << KIND_SHIFT |
        std::uintptr_t(shard) << SHARD_SHIFT |
        (stamp >> MEMBER_GENERATION_SHIFT & FIELD_MASK) << GENERATION_SHIFT | index;
    if (slot.stamp.load(std::memory_order_acquire) != group) return nullptr;
    return slot.object.load(std::memory_order_relaxed);
  }
  // The object of a live handle of that kind, else null. Inline: every operation makes one.
  void *find(const void *handle, HandleKind kind) const noexcept {
    auto stamp = reinterpret_cast<std::uintptr_t>(handle);
    if ((stamp >> KIND_SHIFT & 0xF) != std::uintptr_t(kind)) return nullptr;
    Slot *slot = slotOf(stamp);
    if (!slot || slot->stamp.load(std::memory_order_acquire) != stamp) return nullptr;
    return slot->object.load(std::memory_order_relaxed);
  }
  // Releasing an unknown or released handle does nothing.
  void release(std::uintptr_t handle) noexcept;

  // Holds one shard's lock across many issues or releases, as when a whole tree is copied
  // or a message with all its elements goes; it takes no other lock while held.
  class Batch {
   public:
    explicit Batch(HandleTable &table) noexcept : table_(table), issueShard_(threadShard()) {}
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    std::uintptr_t issue(HandleKind kind, void *object);
    // A group's handle (kind ElementBlock), whose slot index fits a member handle.
    std::uintptr_t issueGroup(void *object);
    void release(std::uintptr_t handle) noexcept;

   private:
    std::unique_lock<std::mutex> &lockShard(unsigned shard) noexcept;
    HandleTable &table_;
    unsigned issueShard_;  // the calling thread's
    unsigned shard_ = 0;   // the one locked
    std::unique_lock<std::mutex> lock_;
  };

 private:
  // A stamp, from the top: tag 0x5E, which keeps it away from any address a process can
  // hold; kind; shard; generation and slot index, 24 bits each.
  static constexpr std::uintptr_t TAG = 0x5E;
  static constexpr unsigned TAG_SHIFT = 56;
  static constexpr unsigned KIND_SHIFT = 52;
  static constexpr unsigned SHARD_SHIFT = 48;
  static constexpr unsigned GENERATION_SHIFT = 24;
  static constexpr std::uintptr_t FIELD_MASK = 0xFFFFFF;
  // A member handle, from the top: tag 0x5F; the group's shard, its generation (24 bits) and
  // its slot index (20 bits: a million groups of a shard in use); the member's place.
  static constexpr std::uintptr_t MEMBER_TAG = 0x5F;
  static constexpr unsigned MEMBER_SHARD_SHIFT = 52;
  static constexpr unsigned MEMBER_GENERATION_SHIFT = 28;
  static constexpr std::uintptr_t GROUP_INDEX_MASK = 0xFFFFF;

  static constexpr unsigned SHARD_COUNT = 16;
  static constexpr unsigned CHUNK_BITS = 12;
  static constexpr std::uint32_t CHUNK_SIZE = 1u << CHUNK_BITS;
  static constexpr std::uint32_t CHUNK_COUNT = 1u << 12;  // 16M slots per shard
  static constexpr std::uint32_t NO_SLOT = 0xFFFFFFFFu;

  struct Slot {
    std::atomic<std::uintptr_t> stamp{0};  // the live handle, 0 while free
    std::atomic<void *> object{nullptr};
    std::uint32_t generation = 0;
    std::uint32_t nextFree = NO_SLOT;
  };
  // Each on cache lines of its own: threads issue from shards of their own, and one shard's
  // counts beside the next one's lock would make them meet all the same.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::array<std::atomic<Slot *>, CHUNK_COUNT> chunks{};
    std::vector<std::unique_ptr<Slot[]>> ownedChunks;
    std::uint32_t used = 0;
    std::uint32_t freeHead = NO_SLOT;
  };

  std::uintptr_t issueLocked(unsigned shard, HandleKind kind, void *object,
                             std::uint32_t indexLimit = NO_SLOT);
  void releaseLocked(std::uintptr_t handle) noexcept;
  Slot *slotOf(std::uintptr_t handle) const noexcept {
    if (handle >> TAG_SHIFT != TAG) return nullptr;
    auto index = std::uint32_t(handle & FIELD_MASK);
    const Shard &shard = shards_[shardOf(handle)];
    Slot *chunk = shard.chunks[index >> CHUNK_BITS].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (CHUNK_SIZE - 1)] : nullptr;
  }
  static unsigned shardOf(std::uintptr_t handle) noexcept {
    return unsigned(handle >> SHARD_SHIFT) & (SHARD_COUNT - 1);
  }
  static unsigned threadShard() noexcept;

  std::array<Shard, SHARD_COUNT> shards_;
};

namespace detail {
// Constant-initialized, so no call waits on a guard; never destroyed, since a message or a
// module that outlives main may still release handles.
extern Immortal<HandleTable> handleTableStorage;
}  // namespace detail

// The process-wide table. Inline, since every operation looks a handle up in it.
inline HandleTable &handleTable() noexcept { return detail::handleTableStorage.object; }

template <typename T>
T *findHandle(const void *handle, HandleKind kind) noexcept {
  return static_cast<T *>(handleTable().find(handle, kind));
}

}  // namespace ostrel::host
