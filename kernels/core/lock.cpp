/*
 * Windows locking that uses Mutex's one pointer as an SRWLOCK.
 */
#include "core/lock.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace imgkernel {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "SRWLOCK is stored as one pointer");

// Not recursive: relocking on the same thread deadlocks.
void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

}  // namespace imgkernel
#endif
