// Streams: a pool of buffers with a free and a filled FIFO under one mutex.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <initializer_list>

#include "xvek.h"

namespace {
// Areas are page aligned and zeroed. A size of 0 or less gives nullptr rather than an error, so
// such a buffer simply has no data.
uint8_t* allocArea(int size) {
  if (size <= 0) return nullptr;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  void* p = nullptr;
  if (posix_memalign(&p, page, size) != 0) throw VEKMemoryError();
  memset(p, 0, size);
  return static_cast<uint8_t*>(p);
}
}  // namespace

VEKBuffer::VEKBuffer(int size) : data(allocArea(size)), bufferSize(size) {}

VEKBuffer::~VEKBuffer() { free(data); }

// An internal stream allocates its data areas and puts all buffers in the free queue at once. An
// external one starts with empty records and an empty free queue; slotsLeft counts the records
// still waiting for setBuffer.
XVEKStream::XVEKStream(VEKStream* owner, VEKStreamType type, long count, long size,
                       int internal, int unused)
    : owner(owner), count(count < 0 ? 0 : count), size(size), type(type),
      internal(internal), unused(unused) {
  // The member is used here, not the parameter, because a negative count was turned into 0 in the
  // member only.
  slots = new VEKBuffer*[this->count > 0 ? this->count : 1];
  if (internal) {
    for (long i = 0; i < this->count; i++) {
      slots[i] = new VEKBuffer(static_cast<int>(size));
      append(freeQueue, slots[i]);
    }
  } else {
    for (long i = 0; i < this->count; i++) slots[i] = new VEKBuffer();
    slotsLeft = static_cast<int>(this->count);
  }
}

XVEKStream::~XVEKStream() {
  for (VEKBuffer_Q* q : {&freeQueue, &dataQueue})
    while (VEKBuffer* b = take(*q)) b->flags &= ~VEK_BUFFER_QUEUED;
  // Every record goes with the stream, also one a consumer still held; the
  // data areas of an external stream stay the caller's.
  for (long i = 0; i < count; i++) {
    // Clearing the pointer keeps the VEKBuffer destructor from freeing memory that came in through
    // setBuffer.
    if (!internal) slots[i]->data = nullptr;
    delete slots[i];
  }
  delete[] slots;
}

// The queues are linked through the buffer's own next field, so a buffer can be in only one queue
// at a time. The QUEUED flag, which the callers maintain, guards that rule.
void XVEKStream::append(VEKBuffer_Q& q, VEKBuffer* b) {
  mutex.lock();
  b->next = nullptr;
  if (q.tail)
    q.tail->next = b;
  else
    q.head = b;
  q.tail = b;
  mutex.unlock();
}

// An empty queue gives nullptr at once; nothing here waits for data.
VEKBuffer* XVEKStream::take(VEKBuffer_Q& q) {
  mutex.lock();
  VEKBuffer* b = q.head;
  if (b) {
    q.head = b->next;
    // Without this, the next append would link its buffer behind one that has already been handed
    // out, and head would stay null.
    if (!q.head) q.tail = nullptr;
    b->next = nullptr;
  }
  mutex.unlock();
  return b;
}

// Unlike VEKStream::getData, this leaves the QUEUED flag set. callbackBuffer clears it before a
// done callback, and getBuffer clears it for buffers that went through the free queue.
VEKBuffer* XVEKStream::getData() { return take(dataQueue); }

// The answer holds only for the moment of the lock; another thread may take the buffer before the
// caller does.
int XVEKStream::dataAvailable() {
  mutex.lock();
  int r = dataQueue.head != nullptr;
  mutex.unlock();
  return r;
}

int XVEKStream::bufferAvailable() {
  mutex.lock();
  int r = freeQueue.head != nullptr;
  mutex.unlock();
  return r;
}

// A result of 1 means the done callback has the buffer now, and 0 means it went to the free queue.
int XVEKStream::callbackBuffer(VEKBuffer* b) {
  if (dataDoneCallback) {
    b->flags &= ~VEK_BUFFER_QUEUED;
    dataDoneCallback(b, dataDoneArgument);
    return 1;
  }
  append(freeQueue, b);
  return 0;
}

VEKStream::VEKStream(VEKStreamType type, long count, long size, int internal, int unused)
    : impl(new XVEKStream(this, type, count, size, internal, unused)) {}

VEKStream::~VEKStream() { delete impl; }

VEKBuffer* VEKStream::getBuffer() {
  VEKBuffer* b = impl->take(impl->freeQueue);
  if (b) b->flags &= ~(VEK_BUFFER_BIT0 | VEK_BUFFER_QUEUED);
  return b;
}

// Records are used from the last slot down: with a count of 3 the calls fill slots 2, 1 and 0, and
// a fourth throws. The memory stays the caller's and must outlive its use by the stream.
void VEKStream::setBuffer(uint8_t* data, long size) {
  if (impl->internal || impl->slotsLeft <= 0) throw VEKBufferError();
  VEKBuffer* b = impl->slots[--impl->slotsLeft];
  b->bufferSize = static_cast<int>(size);
  b->data = data;
  impl->append(impl->freeQueue, b);
}

// A result of 0 means the buffer was not taken: it was null or still marked as queued. Otherwise
// it goes to the ready callback, to the data queue, or on a BETWEEN stream to both.
int VEKStream::addData(VEKBuffer* b) {
  if (!b) return 0;
  if (b->flags & VEK_BUFFER_QUEUED) {
    fprintf(stderr, "VEKStream::addData() ERROR: stream %lx buf %lx ALREADY QUEUED\n",
            (unsigned long)(uintptr_t)this, (unsigned long)(uintptr_t)b);
    return 0;
  }
  b->flags |= VEK_BUFFER_QUEUED;
  if (impl->dataReadyCallback) {
    if (impl->type != VEK_STREAM_BETWEEN) {
      // The callback owns the buffer from here, and the flag must be off so that it can pass the
      // buffer to returnBuffer, which refuses queued ones.
      b->flags &= ~VEK_BUFFER_QUEUED;
      impl->dataReadyCallback(b, impl->dataReadyArgument);
      return 1;
    }
    impl->dataReadyCallback(b, impl->dataReadyArgument);
  }
  impl->append(impl->dataQueue, b);
  return 1;
}

// The flag check stops a second return of the same buffer, which would corrupt the linked free
// queue.
void VEKStream::returnBuffer(VEKBuffer* b) {
  if (!b) return;
  if (b->flags & VEK_BUFFER_QUEUED) {
    fprintf(stderr, "VEKStream::returnBuffer() ERROR: stream %lx buf %lx ALREADY QUEUED\n",
            (unsigned long)(uintptr_t)this, (unsigned long)(uintptr_t)b);
    return;
  }
  b->flags |= VEK_BUFFER_QUEUED;
  impl->append(impl->freeQueue, b);
}

VEKBuffer* VEKStream::getData() {
  VEKBuffer* b = impl->take(impl->dataQueue);
  if (b) b->flags &= ~VEK_BUFFER_QUEUED;
  return b;
}

int VEKStream::isInternal() { return impl->internal; }

void VEKStream::setDataDoneCallback(VEKBufferCallback fn, void* arg) {
  impl->dataDoneCallback = fn;
  impl->dataDoneArgument = arg;
}

void VEKStream::setDataReadyCallback(VEKBufferCallback fn, void* arg) {
  impl->dataReadyCallback = fn;
  impl->dataReadyArgument = arg;
}
