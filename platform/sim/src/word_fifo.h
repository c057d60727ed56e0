// One direction of the board's programmed-I/O FIFO: a bounded queue of
// 16-bit words that any number of threads may fill and empty at once
// without a lock (a ring of cells, each with a sequence number that says
// whether it holds a word of this lap or is free for it). The host's
// register accesses work on it directly, so a word costs a few atomic
// operations and no lock; the board's side moves many words at a time with
// the board lock held.
//
// The indices are changed with sequentially consistent operations: a
// waiting thread that publishes what it waits for and then looks at size()
// and a thread that moves a word and then looks at what is waited for
// cannot both miss each other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tezsim {

class WordFifo {
 public:
  // The most words one direction holds (also the default depth: one
  // 16 KB block of the driver). A smaller depth is a limit on top.
  static constexpr size_t kCapacity = 8192;

  WordFifo() : cells_(new Cell[kCapacity]) {
    for (size_t i = 0; i < kCapacity; ++i) cells_[i].seq.store(uint32_t(i), std::memory_order_relaxed);
  }
  ~WordFifo() { delete[] cells_; }
  WordFifo(const WordFifo&) = delete;
  WordFifo& operator=(const WordFifo&) = delete;

  // Adds a word when fewer than depth words are queued; false when full.
  bool push(uint16_t word, size_t depth) { return push_many(&word, 1, depth) == 1; }
  // Takes the oldest word; false when none is queued.
  bool pop(uint16_t* word) { return pop_many(word, 1) == 1; }

  // Adds as many of n words as fit below depth; returns how many.
  size_t push_many(const uint16_t* words, size_t n, size_t depth) {
    uint32_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      size_t limit = n;
      if (depth < kCapacity) {
        const uint32_t queued = pos - head_.load();
        limit = queued < depth ? std::min(n, depth - queued) : 0;
      }
      size_t k = 0;
      int32_t dif = 0;
      while (k < limit && (dif = int32_t(cell(pos + k).seq.load(std::memory_order_acquire) - (pos + k))) == 0)
        ++k;
      if (k == 0) {
        if (limit == 0 || dif < 0) return 0;  // full
        pos = tail_.load(std::memory_order_relaxed);  // another thread added words
        continue;
      }
      if (tail_.compare_exchange_weak(pos, pos + uint32_t(k), std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
        for (size_t i = 0; i < k; ++i) {
          Cell& c = cell(pos + i);
          c.word.store(words[i], std::memory_order_relaxed);
          c.seq.store(pos + uint32_t(i) + 1, std::memory_order_release);  // published
        }
        return k;
      }
    }
  }

  // Takes up to n of the oldest words; returns how many.
  size_t pop_many(uint16_t* words, size_t n) {
    uint32_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      size_t k = 0;
      int32_t dif = 0;
      while (k < n && (dif = int32_t(cell(pos + k).seq.load(std::memory_order_acquire) - (pos + k + 1))) == 0)
        ++k;
      if (k == 0) {
        if (n == 0 || dif < 0) return 0;  // empty
        pos = head_.load(std::memory_order_relaxed);  // another thread took words
        continue;
      }
      if (head_.compare_exchange_weak(pos, pos + uint32_t(k), std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
        for (size_t i = 0; i < k; ++i) {
          Cell& c = cell(pos + i);
          words[i] = c.word.load(std::memory_order_relaxed);
          // free for the word of the next lap
          c.seq.store(pos + uint32_t(i) + uint32_t(kCapacity), std::memory_order_release);
        }
        return k;
      }
    }
  }

  // What the status register shows: a word is there to take; a word would
  // be taken. A pop (push) by the thread that saw true succeeds unless
  // another thread took the word (the room) in between.
  bool has_data() const {
    const uint32_t pos = head_.load();
    return cell(pos).seq.load(std::memory_order_acquire) == pos + 1;
  }
  bool has_room(size_t depth) const {
    const uint32_t pos = tail_.load();
    if (cell(pos).seq.load(std::memory_order_acquire) != pos) return false;
    return depth >= kCapacity || pos - head_.load() < depth;
  }

  // Words queued (exact while nobody moves words at the same time).
  size_t size() const {
    const uint32_t head = head_.load();
    const uint32_t tail = tail_.load();
    return tail - head <= kCapacity ? tail - head : 0;
  }

  // Count every word ever added, and every word ever taken: a change of
  // either tells a waiting thread that something moved.
  uint32_t pushed() const { return tail_.load(); }
  uint32_t popped() const { return head_.load(); }

  void clear() {
    uint16_t w[256];
    for (size_t left = size(); left > 0;) {
      const size_t k = pop_many(w, std::min<size_t>(left, 256));
      if (k == 0) break;
      left -= k;
    }
  }

 private:
  static constexpr uint32_t kMask = uint32_t(kCapacity - 1);
  static_assert((kCapacity & (kCapacity - 1)) == 0, "the ring's size is a power of two");

  struct Cell {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint16_t> word{0};
  };
  Cell& cell(uint32_t pos) const { return cells_[pos & kMask]; }

  Cell* const cells_;
  alignas(64) std::atomic<uint32_t> tail_{0};
  alignas(64) std::atomic<uint32_t> head_{0};
};

}  // namespace tezsim
