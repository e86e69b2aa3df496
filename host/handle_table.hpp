// The registry of live handles: what the host issued and has not yet released, by kind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::host {

enum class HandleKind : std::uint8_t {
  Factory = 1,
  Node,
  Terminal,
  MessageContext,
  Message,
  Element,
};

// A handle is not the object's address but a stamp: tag, kind, shard, generation and slot
// index packed into a pointer-sized value. A pointer the host never issued fails the tag or
// the slot's stamp; a released one fails the generation. Lookups take no lock, since every
// element operation makes one; issuing and releasing lock one shard of sixteen, and each
// thread issues from its own shard, so threads rarely meet.
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable &) = delete;
  HandleTable &operator=(const HandleTable &) = delete;

  // Throws std::bad_alloc when no slot or no memory is left.
  std::uintptr_t issue(HandleKind kind, void *object);
  // The object of a live handle of that kind, else null.
  void *find(const void *handle, HandleKind kind) const noexcept;
  // Releasing an unknown or released handle does nothing.
  void release(std::uintptr_t handle) noexcept;

  // Holds one shard's lock across many issues or releases, as when a whole tree is copied
  // or a message with all its elements goes; it takes no other lock while held.
  class Batch {
   public:
    explicit Batch(HandleTable &table) noexcept : table_(table) {}
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    std::uintptr_t issue(HandleKind kind, void *object);
    void release(std::uintptr_t handle) noexcept;

   private:
    std::unique_lock<std::mutex> &lockShard(unsigned shard) noexcept;
    HandleTable &table_;
    unsigned shard_ = 0;
    std::unique_lock<std::mutex> lock_;
  };

 private:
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
  struct Shard {
    std::mutex mutex;
    std::array<std::atomic<Slot *>, CHUNK_COUNT> chunks{};
    std::vector<std::unique_ptr<Slot[]>> ownedChunks;
    std::uint32_t used = 0;
    std::uint32_t freeHead = NO_SLOT;
  };

  std::uintptr_t issueLocked(unsigned shard, HandleKind kind, void *object);
  void releaseLocked(std::uintptr_t handle) noexcept;
  Slot *slotOf(std::uintptr_t handle) const noexcept;
  static unsigned shardOf(std::uintptr_t handle) noexcept;
  static unsigned threadShard() noexcept;

  std::array<Shard, SHARD_COUNT> shards_;
};

// The process-wide table. It is never destroyed: handles may still be looked up while the
// process shuts down.
HandleTable &handleTable() noexcept;

template <typename T>
T *findHandle(const void *handle, HandleKind kind) noexcept {
  return static_cast<T *>(handleTable().find(handle, kind));
}

}  // namespace ostrel::host
