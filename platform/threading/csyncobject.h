// The class library's synchronisation object base and its scoped single lock.
#pragma once

#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/wintypes.h"

// A lockable object in the manner of the class library.
class CSyncObject {
 public:
  virtual ~CSyncObject() = default;
  virtual const char* GetRuntimeClassName() const { return "CSyncObject"; }
  virtual BOOL Lock(DWORD timeout = INFINITE) = 0;
  virtual BOOL Unlock() = 0;
  virtual BOOL Unlock(LONG count, LONG* previousCount = nullptr) = 0;
};

// Holds one CSyncObject for a scope: locked at construction when asked, and
// unlocked at destruction when still held.
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE) : object(object) {
    if (initialLock)
      Lock();
  }
  ~CSingleLock() { Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  BOOL Lock(DWORD timeout = INFINITE) {
    if (object == nullptr || locked)
      return FALSE;
    locked = object->Lock(timeout) != FALSE;
    return locked ? TRUE : FALSE;
  }
  BOOL Unlock() {
    if (object == nullptr || !locked)
      return TRUE;
    locked = false;
    return object->Unlock();
  }
  BOOL IsLocked() const { return locked ? TRUE : FALSE; }

 private:
  CSyncObject* object;
  bool locked = false;
};
