#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

/// A table of keys, each with a value, made once and then only searched: open
/// addressing with linear probing in a power of two of slots, at most half of them
/// used, each slot holding its key and value side by side. A search costs one cache
/// miss where a node-based hash table costs two or more (bucket, node, next node).
/// `Hash` maps a key to 64 bits; the table spreads them with a multiplication, so a
/// plain hash (such as the identity) will do. Equal keys are one entry.
template <typename Key, typename Value, typename Hash>
class TFlatLookup {
 public:
  TFlatLookup() = default;
  /// Room for `count` keys without growing.
  explicit TFlatLookup(std::size_t count) { reserve(count); }

  void reserve(std::size_t count) {
    if (count * 2 <= slots_.size()) return;
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(count * 2, 16));
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    shift_ = 64 - std::countr_zero(size);
    used_ = 0;
    for (Slot& slot : old) {
      if (slot.isUsed) insert(slot.key, std::move(slot.value));
    }
  }

  /// The value of `key`, made from `value` when the key is new.
  Value& insert(const Key& key, Value value = Value{}) {
    if ((used_ + 1) * 2 > slots_.size()) reserve(used_ + 1);
    std::size_t i = slotOf(key);
    while (slots_[i].isUsed) {
      if (slots_[i].key == key) return slots_[i].value;
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i].isUsed = true;
    slots_[i].key = key;
    slots_[i].value = std::move(value);
    ++used_;
    return slots_[i].value;
  }

  /// The value of `key`, nullptr when the table does not hold it.
  const Value* find(const Key& key) const {
    if (used_ == 0) return nullptr;
    std::size_t i = slotOf(key);
    while (slots_[i].isUsed) {
      if (slots_[i].key == key) return &slots_[i].value;
      i = (i + 1) & (slots_.size() - 1);
    }
    return nullptr;
  }

  std::size_t size() const { return used_; }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool isUsed = false;
  };

  std::size_t slotOf(const Key& key) const {
    // The high bits of the hash times 2^64 / golden ratio.
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(Hash()(key)) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  std::vector<Slot> slots_;
  int shift_ = 64;
  std::size_t used_ = 0;
};

/// The identity as a hash of 64-bit keys that are spread already.
struct TIdentityHash {
  std::uint64_t operator()(std::uint64_t key) const { return key; }
};
