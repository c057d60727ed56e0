// A lock for device handlers (for example around the capture of one box).
#pragma once

#include <mutex>

class XilMutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};
