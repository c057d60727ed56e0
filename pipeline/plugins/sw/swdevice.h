// Software display device: shows every frame of a sink stage's input stream
// in a window through the displayer, on a display thread of its own.
#pragma once

#include "xvekwin.h"

class swVEKDevice : public VEKDevice {
 public:
  swVEKDevice();
  ~swVEKDevice() override {}
};

class XswDeviceInstance;

class swDisplayThread : public VEKThread {
 public:
  XswDeviceInstance* instance;
  VEKDisplayer* displayer = nullptr;

  explicit swDisplayThread(XswDeviceInstance* i) : instance(i) {}
  ~swDisplayThread();
  void threadMain(void* arg) override;
  void mainProcess() override {}
  void onExit() override { VEKThread::onExit(); }
  // The displayer is shared with shutdown on the pipeline's thread.
  VEKMutex* displayerLock = new VEKMutex;
};

class XswDevice : public XVEKDevice {
 public:
  explicit XswDevice(VEKDevice* owner);
  XVEKDeviceInstance* getDeviceInstance(int index) override;
  ~XswDevice() override;
  int mapToPipe(XStage* stage) override;
  int unmapToPipe(XStage* stage) override;
  void getCoreVersion(char* buffer) override;
  void getVersion(char* buffer) override;
};

class XswDeviceInstance : public XVEKCaptureDevice {
 public:
  XStage* stage_ = nullptr;
  int width = 640;
  int height = 480;
  int pixelCode = 1;
  int frameSize = 0;
  char formatName[20];
  VEKWindow* window = nullptr;
  // A window the device made for a stage without one; freed with the instance.
  VEKWindow* ownWindow = nullptr;
  swDisplayThread* thread = nullptr;

  XswDeviceInstance(XVEKDevice* device, const char* name, int index);
  ~XswDeviceInstance() override;
  void* getType(const char* name) override;
  void prepareDevicePreStream() override;
  void prepareDevicePostStream() override {}
  void getInBufferRequirements(int& size, int& count) override;
  void processBuffer(VEKBuffer*) override {}
  void start() override;
  void pause() override { stop(); }
  void resume() override { start(); }
  void stop() override;
  void shutdown() override;
};

extern "C" VEKDevice* swCreateVEKDevice();
int CheckRawFmt(XVEKDevice* device, VEKFormat* format);
// Pixel code of an input format name and the displayer format of a code.
int swPixelCode(const char* name);
const char* swDisplayerFormat(int code);
int swFrameSize(int code, int width, int height);
