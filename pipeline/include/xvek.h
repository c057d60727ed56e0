// Media pipeline library: the implementation classes that plug-ins derive
// from and call. Applications use the handles of vek.h only.
#pragma once

#include "vek.h"

// Table of names, each paired with an untyped item; devices, instances and attributes are kept in
// such lists. The entries live in one array: capacity is its room and count the part in use.
class XVEKNameList {
 public:
  struct Entry {
    char* name;
    // The list does not know the type of the item, so whoever reads it must cast to the type that
    // was stored.
    void* item;
  };

  // Stays null for a list built without a handle, so code that uses it has to allow for that.
  VEKNameList* owner = nullptr;
  int capacity = 0;
  int count = 0;
  Entry* entries = nullptr;

  XVEKNameList(VEKNameList* handle, int capacity);
  explicit XVEKNameList(int capacity);
  ~XVEKNameList();
  XVEKNameList(const XVEKNameList&) = delete;
  XVEKNameList& operator=(const XVEKNameList&) = delete;

  void addName(const char* name, void* item);
  int nameNdx(const char* name);
  // The number of names in use, not the capacity; valid indexes run from 0 to one less than this.
  int getNumItems() { return count; }
  char* getItemName(int i);
  void* getItemInfo(int i);
  void setItemInfo(int i, void* item);

 private:
  void init(int capacity);
  void check(int i);
};

class XVEKStateInfo {
 public:
  int debugLevel = 0;
  // One pointer for the whole process, so two systems in one program share it.
  static XVEKStateInfo* current;
};

class XVEKSystem {
 public:
  VEKSystem* owner;
  XVEKNameList* devices;

  explicit XVEKSystem(VEKSystem* owner);
  ~XVEKSystem();

  void registerDevice(VEKDevice* device);
  VEKDevice* loadDevice(const char* library, const char* prefix);
  void registerAllDevices();
  int mapPipelineToDevice(XStage* stage);
  int mapToAdditionalDevices(XStage* stage);
  VEKDevice* getDeviceByName(const char* name);

  // The directory that holds config/vek.devices and lib/.
  static const char* homeDirectory();
};

void OutputDebugStringVEK(const char* text);

class XVEKDeviceInstance;

// Base class for the devices that plug-ins provide. A plug-in fills in the capability fields and
// overrides the virtual methods where the defaults do not fit.
class XVEKDevice {
 public:
  VEKDevice* owner;
  XVEKNameList* instances;
  const char* name;
  int dynamicInstances = 0;
  int audioCapabilities = 0;
  int videoCapabilities = 0;

  XVEKDevice(VEKDevice* owner, const char* name, int count);

  virtual VEKDeviceInstance* getInstanceByName(const char* name);
  virtual VEKDeviceInstance* getInstanceByIndex(int index);
  virtual XVEKDeviceInstance* getDeviceInstance(int index);
  virtual ~XVEKDevice();
  // The default reports the field, so a plug-in can either set the field or override the method.
  virtual int getVideoCapabilities() { return videoCapabilities; }
  virtual int getAudioCapabilities() { return audioCapabilities; }
  // The base takes no stage and returns 0, so a plug-in that wants to serve pipelines has to
  // override this.
  virtual int mapToPipe(XStage*) { return 0; }
  virtual int unmapToPipe(XStage*) { return 0; }
  // Overloaded by name and by index. Overriding just one of the two in a derived class hides the
  // other there, unless a using declaration brings it back.
  virtual int instanceInUse(const char* name);
  virtual int instanceInUse(int index);
  virtual void setInstanceInUse(const char* name, int flag);
  virtual void setInstanceInUse(int index, int flag);
  virtual void getCoreVersion(char* buffer);
  virtual void getVersion(char* buffer);
};

// Base class for one unit of a device at work in a stage. Nearly all hooks are empty or return a
// neutral value, so a plug-in overrides only those it needs.
class XVEKDeviceInstance {
 public:
  VEKDeviceInstance* owner = nullptr;
  XVEKNameList* attributes = nullptr;
  int inUse = 0;
  char* name = nullptr;
  XStage* stage = nullptr;
  XVEKDevice* device = nullptr;

  explicit XVEKDeviceInstance(XVEKDevice* device);
  XVEKDeviceInstance(XVEKDevice* device, XStage* stage);

  virtual ~XVEKDeviceInstance() {}
  // The typed handles ask here for an interface by name, and null means that it is not provided.
  // An override must convert to the requested interface class before returning: with several base
  // classes the address of that part can differ from the address of the object, and a void pointer
  // no longer carries the difference.
  virtual void* getType(const char*) { return nullptr; }
  // Defaults to one buffer of size 0. An override must set both values, as they are returned
  // through references.
  virtual void getInBufferRequirements(int& size, int& count) {
    size = 0;
    count = 1;
  }
  virtual void getOutBufferRequirements(int& size, int& count) {
    size = 0;
    count = 1;
  }
  virtual void start() {}
  virtual void pause() {}
  virtual void resume() {}
  virtual void stop() {}
  virtual void shutdown() {}
  virtual void prepareDevicePreStream() {}
  virtual void prepareDevicePostStream() {}
  virtual void processBuffer(VEKBuffer*) {}
  virtual void setDefaults() {}
  virtual void resize() {}
  virtual void setThreadPriority(int) {}
  // Works with an index, whereas the handle's setAttribute takes a name. The result 0 reports that
  // nothing was set.
  virtual int setAttribute(int, VEKAttribute) { return 0; }
  // The base leaves the output alone and returns 0, which the C binding treats as a refused read.
  virtual int getAttribute(int, VEKAttribute*) { return 0; }

  VEKDevice* getDevice();
  void connectToPipe(XStage* stage);
  int getAttributeInfo(int index, VEKAttributeInfo** out);
  // Static, with the signature of VEKBufferCallback, so it can be registered with a stream and get
  // the instance back as the untyped argument.
  static void dataReadyCallBack(VEKBuffer* buffer, void* instance);
};

// Plain functions that a device passes to XStage::match: this type judges a single format, the
// next one an input and output pair plus an extra number.
typedef int (*VEKFormatCheck)(XVEKDevice* device, VEKFormat* format);
typedef int (*VEKFormatPairCheck)(XVEKDevice* device, int extra, VEKFormat* in, VEKFormat* out);

class XVEKPipeline;

// One node in the tree of a pipeline, with its formats, its streams and the device instance that
// serves it. The children hang in a fixed array, so a stage can branch into at most four.
class XStage {
 public:
  static const int kMaxChildren = 4;

  VEKFormat* inFormat = nullptr;
  VEKFormat* outFormat = nullptr;
  XVEKDeviceInstance* instance = nullptr;
  XVEKPipeline* pipeline = nullptr;
  VEKStream* inStream = nullptr;
  VEKStream* outStream = nullptr;
  // The number of children in use; the slots of the array start out null.
  int childCount = 0;
  int type = 0;
  XStage* children[kMaxChildren] = {};
  // Streams this stage made; the application's streams are never touched
  // at destruction, also when the application deleted them first.
  int ownsIn = 0;
  // Kept apart from ownsIn because a stage may have made one of its streams while the other
  // belongs to the application.
  int ownsOut = 0;

  XStage(XVEKPipeline* pipeline, int type, VEKFormat* in, VEKFormat* out);
  ~XStage();
  // A copy would carry the same children, streams and ownership flags, leaving two stages
  // responsible for one set of objects.
  XStage(const XStage&) = delete;
  XStage& operator=(const XStage&) = delete;

  int match(int type, int childCount, XVEKDevice* device, VEKFormatCheck inCheck,
            VEKFormatCheck outCheck, VEKFormatPairCheck pairCheck, const char* inName,
            const char* outName, int extra);
  unsigned char flowMask();
  int hasInStream();
  int hasOutStream();
  VEKDeviceInstance* getDeviceInstance();
  XStage* addStage(XStage* child);

  // Note the order: the output format comes first, then the input format it has to feed.
  static int formatsMatch(VEKFormat* out, VEKFormat* in);
};

class XVEKPipeline {
 public:
  VEKPipeline* owner;
  XVEKSystem* system;
  // Null until the pipeline has a first stage.
  XStage* root = nullptr;

  // In the initializer list the name outside the parentheses is the member and the one inside is
  // the parameter. Both are kept as plain pointers.
  XVEKPipeline(VEKPipeline* owner, XVEKSystem* system) : owner(owner), system(system) {}
  ~XVEKPipeline();

  void mapStreams(XStage* stage, XStage* parent);
  void unmap(XStage* stage);
};

// Holds the records of one stream and moves them between two queues, one for free buffers and one
// for buffers with data. The slots array lists each record independently of the queues, so a
// record can still be found while a user holds it and neither queue does.
class XVEKStream {
 public:
  VEKStream* owner;
  VEKBuffer** slots = nullptr;  // every record of the stream, in both modes
  VEKBuffer_Q freeQueue;
  VEKBuffer_Q dataQueue;
  // The one lock of the stream; the queues have none of their own.
  VEKMutex mutex;
  long count;
  long size;
  int slotsLeft = 0;
  VEKStreamType type;
  // Both callbacks are optional and start as null, so test them before a call.
  VEKBufferCallback dataDoneCallback = nullptr;
  VEKBufferCallback dataReadyCallback = nullptr;
  void* dataDoneArgument = nullptr;
  void* dataReadyArgument = nullptr;
  int internal;
  int stageOwned = 0;
  int unused;

  XVEKStream(VEKStream* owner, VEKStreamType type, long count, long size, int internal,
             int unused);
  ~XVEKStream();

  VEKBuffer* getData();
  int dataAvailable();
  int bufferAvailable();
  int callbackBuffer(VEKBuffer* buffer);

  // The queue is passed by reference, so the same code serves both freeQueue and dataQueue.
  void append(VEKBuffer_Q& q, VEKBuffer* b);
  VEKBuffer* take(VEKBuffer_Q& q);
};

// ---- typed interfaces (implementation side) -----------------------------
class XVEKCaptureDeviceVideo {
 public:
  // This and the following interfaces stand outside the XVEKDeviceInstance hierarchy. A plug-in
  // inherits the ones it supports, defines all their methods, and hands them out through getType.
  virtual int setFrameRate(int) = 0;
  virtual int getFrameRate() = 0;
  virtual int setOverlayRate(int) = 0;
  virtual int getOverlayRate() = 0;
  virtual ~XVEKCaptureDeviceVideo() {}
};
class XVEKCaptureDeviceAudio {
 public:
  virtual int setSampleRate(int) = 0;
  virtual int getSampleRate() = 0;
  virtual int setChannels(int) = 0;
  virtual int getChannels() = 0;
  virtual ~XVEKCaptureDeviceAudio() {}
};
class XVEKOutputDeviceAudio {
 public:
  // These signatures equal those of XVEKCaptureDeviceAudio. A class that inherits both interfaces
  // overrides both with one function, so separate capture and output settings need separate
  // classes.
  virtual int setSampleRate(int) = 0;
  virtual int getSampleRate() = 0;
  virtual int setChannels(int) = 0;
  virtual int getChannels() = 0;
  virtual ~XVEKOutputDeviceAudio() {}
};
class XVEKCompressionDeviceAudio {
 public:
  virtual int getSampleBlockSize() = 0;
  virtual ~XVEKCompressionDeviceAudio() {}
};
class XVEKDecompressionDeviceAudio {
 public:
  // The same signature as in the compression interface, with the same effect when one class
  // inherits both.
  virtual int getSampleBlockSize() = 0;
  virtual ~XVEKDecompressionDeviceAudio() {}
};
class XVEKCompressionDeviceH261 {
 public:
  virtual int setBlockRefreshPeriod(int) = 0;
  virtual int getBlockRefreshPeriod() = 0;
  virtual int setPIP(int) = 0;
  virtual int getPIP() = 0;
  virtual int setPIPLocation(int) = 0;
  virtual int getPIPLocation() = 0;
  virtual ~XVEKCompressionDeviceH261() {}
};
class XVEKCompressionDeviceH261P {
 public:
  virtual int setBlockRefreshPeriod(int) = 0;
  virtual int getBlockRefreshPeriod() = 0;
  virtual int setPIP(int) = 0;
  virtual int getPIP() = 0;
  // There is no getPIPLocation here, which matches the public H261P handle.
  virtual int setPIPLocation(int) = 0;
  virtual int setMaxPacketSize(int) = 0;
  virtual int getMaxPacketSize() = 0;
  virtual ~XVEKCompressionDeviceH261P() {}
};
class XVEKCompressionDeviceG2 {
 public:
  virtual int generateG2KeyFrame(int) = 0;
  // The parameter struct comes from the public header, so an application and a plug-in use one
  // definition.
  virtual int setG2RateControlParams(VEKCompressionDeviceG2::G2RateControlParams*) = 0;
  virtual int waitG2KeyFrame() = 0;
  virtual int setG2Reconstruct(int) = 0;
  virtual int setG2BufferSize(int) = 0;
  virtual int getG2Raw(uint8_t**, uint8_t**, uint8_t**) = 0;
  virtual ~XVEKCompressionDeviceG2() {}
};

// Interface bases with default behaviour; one instance object may carry
// several of them over one XVEKDeviceInstance.
class XVEKCaptureDevice : public virtual XVEKDeviceInstance {
 public:
  // A virtual base is initialised by the most derived class. A plug-in must therefore call
  // XVEKDeviceInstance(device) in its own constructor; the call here is then skipped.
  // XVEKDeviceInstance has no default constructor, so leaving it out does not compile.
  explicit XVEKCaptureDevice(XVEKDevice* d) : XVEKDeviceInstance(d) {}
  ~XVEKCaptureDevice() override {}
};
class XVEKCompressionDevice : public virtual XVEKDeviceInstance {
 public:
  explicit XVEKCompressionDevice(XVEKDevice* d) : XVEKDeviceInstance(d) {}
  // A default for classes that do not override it.
  virtual const char* getCompType() { return "IP64"; }
  ~XVEKCompressionDevice() override {}
};
// Reaches XVEKDeviceInstance directly and through XVEKCompressionDevice. Virtual inheritance
// merges these into one instance part; without it the object would hold two sets of fields.
class XVEKCompressionDeviceVideo : public virtual XVEKDeviceInstance,
                                   public virtual XVEKCompressionDevice {
 public:
  explicit XVEKCompressionDeviceVideo(XVEKDevice* d)
      : XVEKDeviceInstance(d), XVEKCompressionDevice(d) {}
  virtual int intraEncoded() { return 0; }
  virtual int setQuality(int) { return 0; }
  // The unsupported getters return -1, the same answer a typed handle gives when the interface is
  // absent, while the setters return 0.
  virtual int getQuality() { return -1; }
  virtual int setBitRate(int) { return 0; }
  virtual int getBitRate() { return -1; }
  virtual int requestFastPictureUpdate() { return 0; }
  ~XVEKCompressionDeviceVideo() override {}
};
class XVEKDecompressionDevice : public virtual XVEKDeviceInstance {
 public:
  explicit XVEKDecompressionDevice(XVEKDevice* d) : XVEKDeviceInstance(d) {}
  virtual const char* getCompType() { return "IP64"; }
  ~XVEKDecompressionDevice() override {}
};
// Mirrors the compression side, so a plug-in can inherit both and still have a single
// XVEKDeviceInstance.
class XVEKDecompressionDeviceVideo : public virtual XVEKDeviceInstance,
                                     public virtual XVEKDecompressionDevice {
 public:
  // Both virtual bases are named because this constructor builds them itself when the class is
  // used as the most derived one.
  explicit XVEKDecompressionDeviceVideo(XVEKDevice* d)
      : XVEKDeviceInstance(d), XVEKDecompressionDevice(d) {}
  virtual int intraEncoded() { return 0; }
  ~XVEKDecompressionDeviceVideo() override {}
};
