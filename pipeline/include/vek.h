// Media pipeline library: the public handles applications use. Every class
// here is a thin handle over an implementation class of the same name with the
// prefix X (declared in xvek.h for the plug-ins); errors are thrown by value.
#pragma once

#include <pthread.h>

#include <cstdint>

// Common base of the handles. Its destructor is not virtual, so never delete a handle through a
// VEKObject pointer: use its own type, or a base such as VEKFormat or VEKDevice that declares a
// virtual destructor.
class VEKObject {
 public:
  ~VEKObject() {}
};

// The error classes carry no data and share no base: the type alone tells the catcher what
// happened, and a handler for one does not catch the others.
class VEKUserError {};
class VEKInternalError {};
class VEKMemoryError {};
class VEKBufferError {};

class XVEKNameList;
class XVEKSystem;
class XVEKDevice;
class XVEKDeviceInstance;
class XVEKPipeline;
class XVEKStream;
class XStage;

// ---- name lists --------------------------------------------------------
class VEKNameList : public VEKObject {
 public:
  XVEKNameList* impl;

  VEKNameList();
  ~VEKNameList();
  // A copy would put two handles on one implementation object, whose owner field can point back to
  // only one of them. The other handles that forbid copying have the same pairing.
  VEKNameList(const VEKNameList&) = delete;
  VEKNameList& operator=(const VEKNameList&) = delete;

  int getNumItems();
  char* getItemName(int i);
  int nameNdx(const char* name);
};

// ---- formats -----------------------------------------------------------
enum { VEK_FORMAT_VIDEO = 0, VEK_FORMAT_AUDIO = 1 };

// Describes the data at one side of a stage. The class is abstract; an application creates a
// VEKFormatVideo or a VEKFormatAudio.
class VEKFormat : public VEKObject {
 public:
  // One of the VEK_FORMAT values, set by the derived constructors. The default 0 equals
  // VEK_FORMAT_VIDEO, so a new format class must set its own kind or it passes for video.
  int kind = 0;
  // Common record (applications fill it; the C binding copies it whole).
  intptr_t common0 = 0;  // not interpreted by the library
  intptr_t common1 = 0;  // not interpreted by the library
  char* name = nullptr;  // compared by string, not owned
  void* destination = nullptr;   // VEKWindow* for an output named "WINDOW"
  char* instanceName = nullptr;  // instance asked for, null for any free one

  // Pure virtual, so that code holding only a base pointer can duplicate a format without asking
  // for its kind.
  virtual VEKFormat* dup() = 0;
  virtual ~VEKFormat() {}

 protected:
  // Helper for dup in the derived classes. It copies pointers and not the strings behind them, so
  // a duplicate shares the name, destination and instance name with its source. A field added to
  // the common record has to be added here too; width, height and videoWord are left to the video
  // class.
  void copyCommon(const VEKFormat& o) {
    kind = o.kind;
    common0 = o.common0;
    common1 = o.common1;
    name = o.name;
    destination = o.destination;
    instanceName = o.instanceName;
  }
};

class VEKFormatVideo : public VEKFormat {
 public:
  int width = 0;
  int height = 0;
  int videoWord = 0;  // compared by the format match, read by no device

  // Runs after the base initializers, so this value replaces the default kind.
  VEKFormatVideo() { kind = VEK_FORMAT_VIDEO; }
  VEKFormat* dup() override;
};

class VEKFormatAudio : public VEKFormat {
 public:
  VEKFormatAudio() { kind = VEK_FORMAT_AUDIO; }
  VEKFormat* dup() override;
};

// ---- buffers and streams -----------------------------------------------
enum : int { VEK_BUFFER_QUEUED = 0x1000, VEK_BUFFER_BIT0 = 0x1 };

// One record of a stream: a data area with its sizes, counters and flags. Copying is forbidden
// because two records would point to the same data area.
class VEKBuffer {
 public:
  // The single link used by VEKBuffer_Q. With just one link a buffer can be in one queue at a
  // time; appending it to a second would break the chain of the first.
  VEKBuffer* next = nullptr;
  uint8_t* data = nullptr;
  int fsize = 0;
  int bufferSize = 0;
  int frameSlices = 0;
  int frameCount = 0;
  // An intptr_t can hold either a number or a pointer of the application.
  intptr_t userData = 0;
  // A set of bits, not a single value: VEK_BUFFER_QUEUED together with VEK_BUFFER_BIT0 gives
  // 0x1001. Set and clear single bits so that the others survive.
  int flags = 0;

  explicit VEKBuffer(int size);
  ~VEKBuffer();
  VEKBuffer(const VEKBuffer&) = delete;
  VEKBuffer& operator=(const VEKBuffer&) = delete;

 private:
  // Gives XVEKStream access to the private default constructor below, which leaves data null and
  // both sizes 0.
  friend class XVEKStream;
  VEKBuffer() = default;  // a record without data area (external streams)
};

// A singly linked list through VEKBuffer::next, empty when both pointers are null. It has no
// destructor and no lock, so freeing the buffers and guarding the queue are up to its user.
struct VEKBuffer_Q {
  VEKBuffer* head = nullptr;
  VEKBuffer* tail = nullptr;
};

// The numbers are part of the C interface, because the binding casts a plain int to this type. Do
// not renumber them.
enum VEKStreamType { VEK_STREAM_INPUT = 1, VEK_STREAM_OUTPUT = 2, VEK_STREAM_BETWEEN = 3 };

// The argument is the pointer that was given when the callback was registered.
typedef void (*VEKBufferCallback)(VEKBuffer* buffer, void* argument);

// Passes buffers between a producer and a consumer. The producer takes an empty buffer with
// getBuffer and hands it on with addData; the consumer fetches it with getData and gives it back
// with returnBuffer, after which it can be used again.
class VEKStream : public VEKObject {
 public:
  XVEKStream* impl;

  VEKStream(VEKStreamType type, long count, long size, int internal, int unused);
  ~VEKStream();
  VEKStream(const VEKStream&) = delete;
  VEKStream& operator=(const VEKStream&) = delete;

  VEKBuffer* getBuffer();
  // Meant for streams whose memory comes from the application. On a stream created with a nonzero
  // internal argument the call is expected to throw VEKBufferError.
  void setBuffer(uint8_t* data, long size);
  int addData(VEKBuffer* buffer);
  void returnBuffer(VEKBuffer* buffer);
  VEKBuffer* getData();
  int isInternal();
  void setDataDoneCallback(VEKBufferCallback fn, void* argument);
  void setDataReadyCallback(VEKBufferCallback fn, void* argument);
};

// ---- threads and mutex -------------------------------------------------
class VEKMutex {
 public:
  VEKMutex();
  // Destructors do not throw by default, and an exception leaving one would end the program. This
  // declaration lets the error out, and it also makes the destructors of classes with a VEKMutex
  // member, such as VEKDisplayer, potentially throwing.
  ~VEKMutex() noexcept(false);
  // A pthread mutex must not be copied, as using the copy is undefined.
  VEKMutex(const VEKMutex&) = delete;
  VEKMutex& operator=(const VEKMutex&) = delete;
  // Each successful lock needs its own unlock on every way out of the caller, early returns and
  // exceptions included.
  int lock();
  int unlock();

 private:
  pthread_mutex_t mutex_;
};

// Base of worker threads. A derived class supplies mainProcess and may replace the other virtual
// steps.
class VEKThread {
 public:
  unsigned long threadId = 0;
  void* argument = nullptr;
  volatile int running = 0;
  // Starts at 1 while running starts at 0, so a thread object that was never created already
  // counts as finished.
  volatile int exited = 1;
  volatile int paused = 0;
  unsigned long periodMs = 0;
  int periodic = 0;

  VEKThread();
  // Virtual so that a worker deleted through its base is torn down whole.
  virtual ~VEKThread() {}

  virtual void setFrequency(unsigned long ms);
  virtual void threadMain(void* arg);
  virtual void processArgs(void* arg);
  // The only step without a base version, so a worker class must define it.
  virtual void mainProcess() = 0;
  virtual void changePriority(int priority);
  virtual void pause();
  virtual void resume();
  virtual void onExit();

  int create(void* arg);
  // Static because pthread_create takes a plain function and not a member; the object itself
  // travels through the void pointer.
  static void* start(void* self);
  int destroy();

  // Shared by the loop and the stop wait.
  static uint64_t nowMs();
  static void sleepMs(unsigned long ms);
};

// ---- devices, instances, attributes ------------------------------------
struct VEKAttribute {
  int32_t word0;
  int32_t word1;
};

enum { VEK_ATTRIBUTE_RANGE = 3 };

// Describes one attribute. It is filled by position in brace lists, so the order of the fields
// matters: {1, 0, 3, 0, {-5, 1}, {10, 2}} means gettable, not settable, type VEK_ATTRIBUTE_RANGE,
// first words from -5 to 10.
struct VEKAttributeInfo {
  int gettable;
  int settable;
  int type;
  int reserved;
  VEKAttribute min;
  VEKAttribute max;
};

class VEKDeviceInstance;

class VEKDevice : public VEKObject {
 public:
  // Null until an implementation is attached. An XVEKDevice takes its VEKDevice as a constructor
  // argument, so the handle has to exist first.
  XVEKDevice* impl = nullptr;
  VEKNameList instances;

  VEKDevice();
  // Virtual, unlike the one in VEKObject, so a class derived from VEKDevice can be deleted through
  // a VEKDevice pointer.
  virtual ~VEKDevice();

  const char* getName();
  VEKDeviceInstance* getInstanceByName(const char* name);
  VEKDeviceInstance* getInstanceByIndex(int index);
  int getVideoCapabilities();
  int getAudioCapabilities();
  void getCoreVersion(char* buffer);
  void getVersion(char* buffer);
};

// Handle to one usable unit of a device. The typed interfaces further down derive from it and add
// methods but no data, so they all have the size and layout of this class.
class VEKDeviceInstance : public VEKObject {
 public:
  XVEKDeviceInstance* impl = nullptr;
  VEKFormat* inFormat = nullptr;
  VEKFormat* outFormat = nullptr;
  VEKNameList attributes;

  VEKDeviceInstance() {}
  explicit VEKDeviceInstance(XVEKDeviceInstance* x) : impl(x) {}
  // The third format is unnamed and ignored, and impl stays null with this constructor.
  VEKDeviceInstance(VEKFormat* in, VEKFormat* out, VEKFormat*) : inFormat(in), outFormat(out) {}

  char* getName();
  VEKDevice* getDevice();
  int setAttribute(const char* name, VEKAttribute value);
  int getAttribute(const char* name, VEKAttribute* out);
  int getAttributeInfo(const char* name, VEKAttributeInfo** out);
};

// ---- system and pipelines ----------------------------------------------
class VEKSystem : public VEKObject {
 public:
  XVEKSystem* impl;
  VEKNameList devices;

  VEKSystem();
  ~VEKSystem();
  VEKSystem(const VEKSystem&) = delete;
  VEKSystem& operator=(const VEKSystem&) = delete;

  VEKDevice* getDeviceByName(const char* name);
  VEKDeviceInstance* getControlInstance(const char* device, const char* instance);
  void setDebugLevel(int level);
  void getVersion(char* buffer);
};

// Handle to a tree of stages. firstStage creates the root and addStage hangs a stage below a given
// parent; the XStage pointers they return later name the stage in getOutStream, setOutStream and
// getDeviceFromHandle. Input needs no such name, as getInStream and setInStream take no stage.
class VEKPipeline : public VEKObject {
 public:
  XVEKPipeline* impl;

  explicit VEKPipeline(VEKSystem* system);
  ~VEKPipeline();
  VEKPipeline(const VEKPipeline&) = delete;
  VEKPipeline& operator=(const VEKPipeline&) = delete;

  VEKStream* getInStream();
  VEKStream* getOutStream(XStage* stage);
  void setInStream(VEKStream* stream);
  void setOutStream(VEKStream* stream, XStage* stage);
  void start();
  void pause();
  void resume();
  void stop();
  XStage* firstStage(int type, VEKFormat* in, VEKFormat* out);
  XStage* addStage(XStage* parent, int type, VEKFormat* in, VEKFormat* out);
  int mapToDevices();
  int finishConstruction();
  VEKDeviceInstance* getDeviceFromHandle(XStage* stage);
  void setThreadPriority(int priority);
};

// ---- typed device interfaces -------------------------------------------
// Each typed operation asks the instance for the interface by name; when the
// instance does not provide it the operation answers -1 (or does nothing).
class VEKCaptureDevice : public VEKDeviceInstance {
 public:
  using VEKDeviceInstance::VEKDeviceInstance;
};
// The inherited constructors are the ones of VEKDeviceInstance, here and in the other typed
// classes.
class VEKCaptureDeviceVideo : public VEKCaptureDevice {
 public:
  using VEKCaptureDevice::VEKCaptureDevice;
  int setFrameRate(int rate);
  int getFrameRate();
  int setOverlayRate(int rate);
  int getOverlayRate();
};
class VEKCaptureDeviceAudio : public VEKCaptureDevice {
 public:
  using VEKCaptureDevice::VEKCaptureDevice;
  int setSampleRate(int rate);
  int getSampleRate();
  int setChannels(int channels);
  int getChannels();
};

class VEKCompressionDevice : public VEKDeviceInstance {
 public:
  using VEKDeviceInstance::VEKDeviceInstance;
  char* getCompType();
};
class VEKCompressionDeviceVideo : public VEKCompressionDevice {
 public:
  using VEKCompressionDevice::VEKCompressionDevice;
  int setQuality(int q);
  int getQuality();
  int setBitRate(int rate);
  int getBitRate();
  int requestFastPictureUpdate();
};
class VEKCompressionDeviceAudio : public VEKCompressionDevice {
 public:
  using VEKCompressionDevice::VEKCompressionDevice;
  int getSampleBlockSize();
};
class VEKCompressionDeviceH261 : public VEKCompressionDeviceVideo {
 public:
  using VEKCompressionDeviceVideo::VEKCompressionDeviceVideo;
  int setBlockRefreshPeriod(int p);
  int getBlockRefreshPeriod();
  int setPIP(int on);
  int getPIP();
  int setPIPLocation(int where);
  int getPIPLocation();
};
// Kept apart from the H261 class and not derived from it, because the sets differ: this one has
// the packet size calls but no getPIPLocation.
class VEKCompressionDeviceH261P : public VEKCompressionDeviceVideo {
 public:
  using VEKCompressionDeviceVideo::VEKCompressionDeviceVideo;
  int setBlockRefreshPeriod(int p);
  int getBlockRefreshPeriod();
  int setPIP(int on);
  int getPIP();
  int setPIPLocation(int where);
  int setMaxPacketSize(int size);
  int getMaxPacketSize();
};
class VEKCompressionDeviceG2 : public VEKCompressionDeviceVideo {
 public:
  struct G2RateControlParams {
    // The words are passed on by address, so the callee sees the caller's array and not a copy.
    int words[8];
  };
  using VEKCompressionDeviceVideo::VEKCompressionDeviceVideo;
  int generateG2KeyFrame(int n);
  int setG2RateControlParams(G2RateControlParams* params);
  int waitG2KeyFrame();
  int setG2Reconstruct(int on);
  int setG2BufferSize(int size);
  int getG2Raw(uint8_t** y, uint8_t** u, uint8_t** v);
};

class VEKDecompressionDevice : public VEKDeviceInstance {
 public:
  using VEKDeviceInstance::VEKDeviceInstance;
  // Answers with a constant and never asks the instance. It is not virtual, so the value an
  // implementation returns from its own getCompType does not show up here.
  const char* getCompType() { return "NONE"; }
};
class VEKDecompressionDeviceVideo : public VEKDecompressionDevice {
 public:
  using VEKDecompressionDevice::VEKDecompressionDevice;
  // Also a constant, whatever the implementation class would say.
  int intraEncoded() { return 0; }
};
class VEKDecompressionDeviceH261 : public VEKDecompressionDeviceVideo {
 public:
  using VEKDecompressionDeviceVideo::VEKDecompressionDeviceVideo;
};
class VEKDecompressionDeviceH261P : public VEKDecompressionDeviceVideo {
 public:
  using VEKDecompressionDeviceVideo::VEKDecompressionDeviceVideo;
};
class VEKDecompressionDeviceAudio : public VEKDecompressionDevice {
 public:
  using VEKDecompressionDevice::VEKDecompressionDevice;
  int getSampleBlockSize();
};

class VEKOutputDevice : public VEKDeviceInstance {
 public:
  using VEKDeviceInstance::VEKDeviceInstance;
};
class VEKOutputDeviceAudio : public VEKOutputDevice {
 public:
  using VEKOutputDevice::VEKOutputDevice;
  int setSampleRate(int rate);
  int getSampleRate();
  int setChannels(int channels);
  int getChannels();
};
