// A list the tests' imaging-library error handlers append to. The library
// reports from whichever thread meets the error (a codec's parse or fill
// thread as well as the caller's), while the test's own thread reads and
// clears the list: every access takes the one lock, and reads hand out
// copies.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace tez::test {

template <class T>
class LockedLog {
 public:
  void push_back(T v) {
    std::lock_guard<std::mutex> l(m_);
    v_.push_back(std::move(v));
  }
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    v_.clear();
  }
  bool empty() const {
    std::lock_guard<std::mutex> l(m_);
    return v_.empty();
  }
  size_t size() const {
    std::lock_guard<std::mutex> l(m_);
    return v_.size();
  }
  T operator[](size_t i) const {
    std::lock_guard<std::mutex> l(m_);
    return v_.at(i);
  }
  T back() const {
    std::lock_guard<std::mutex> l(m_);
    return v_.back();
  }
  // The entries as they are now, to look through.
  std::vector<T> snapshot() const {
    std::lock_guard<std::mutex> l(m_);
    return v_;
  }

 private:
  mutable std::mutex m_;
  std::vector<T> v_;
};

}  // namespace tez::test
