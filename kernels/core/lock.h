// A plain mutex for the kernel's tables. std::mutex is missing from MinGW toolchains built
// with the win32 thread model, so Windows uses a slim reader/writer lock instead.
#ifndef IMGKERNEL_CORE_LOCK_H
#define IMGKERNEL_CORE_LOCK_H

#ifndef _WIN32
#include <mutex>
#endif

namespace imgkernel {

#ifdef _WIN32
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  void* srwLock_ = nullptr;  // an SRWLOCK, which is one pointer; all zero is unlocked
};
#else
using Mutex = std::mutex;
#endif

// Holds a Mutex for the rest of the scope.
class ScopedLock {
 public:
  explicit ScopedLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ScopedLock() { mutex_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace imgkernel

#endif
