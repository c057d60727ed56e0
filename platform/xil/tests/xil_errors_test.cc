// Error notification: ids, categories, primary flag, source position, the
// chain of installed handlers, and errors raised by a device handler.
#include "xil_test_support.h"

#include <cstdlib>
#include <atomic>
#include <thread>

using namespace xiltest;

namespace {

// Calls seen by outer and swallowDi2 as "tag:id", in call order. It is global because a handler
// receives only the error and has no other way to reach a test's data.
std::vector<std::string> g_calls;

int outer(XilError* e) {
  g_calls.push_back(std::string("outer:") + xil_error_get_id(e));
  return xil_call_next_error_handler(e);
}

// Returning 1 without calling the next handler ends the chain, so di-2 stops here while other
// errors travel on.
int swallowDi2(XilError* e) {
  g_calls.push_back(std::string("inner:") + xil_error_get_id(e));
  if (std::string(xil_error_get_id(e)) == "di-2") return 1;
  return xil_call_next_error_handler(e);
}

class ErrorTest : public XilTest {
 protected:
  void SetUp() override {
    XilTest::SetUp();
    // Globals outlive a test, so entries left by an earlier one would upset the exact comparisons
    // made below.
    g_calls.clear();
  }
};

TEST_F(ErrorTest, HandlerSeesIdCategoryAndPosition) {
  // The two calls give the position in opposite orders, file then line and line then file; both
  // must arrive with each part in its own field.
  state->notifyError(XIL_ERROR_OTHER, "KVRAtez-5", 0, "attributes.cc", 321);
  state->notifyError(XIL_ERROR_RESOURCE, "di-1", 1, 47, "Manager.cc");
  ASSERT_EQ(reported().size(), 2u);
  EXPECT_EQ(reported()[0].id, "KVRAtez-5");
  EXPECT_EQ(reported()[0].category, XIL_ERROR_OTHER);
  EXPECT_EQ(reported()[0].primary, 0);
  EXPECT_EQ(reported()[0].file, "attributes.cc");
  EXPECT_EQ(reported()[0].line, 321);
  EXPECT_EQ(reported()[1].id, "di-1");
  EXPECT_EQ(reported()[1].file, "Manager.cc");
  EXPECT_EQ(reported()[1].line, 47);
}

TEST_F(ErrorTest, LibraryErrorsCarryTheirText) {
  std::string text;
  // The lambda captures nothing, so it reaches text through this static pointer, which is set on
  // each run because text is a local.
  static std::string* sink;
  sink = &text;
  XilErrorFunc keep = [](XilError* e) {
    *sink = xil_error_get_string(e);
    return 1;
  };
  xil_install_error_handler(state, keep);
  xil_create(state, 0, 0, 1, XIL_BYTE);
  EXPECT_EQ(text, "di-2: invalid argument");
}

TEST_F(ErrorTest, HandlersRunNewestFirstAndPassErrorsOn) {
  xil_install_error_handler(state, swallowDi2);
  xil_install_error_handler(state, outer);
  xil_create(state, 0, 1, 1, XIL_BYTE);          // di-2: swallowed by the inner one
  // Three bands against one make the copy fail with di-3.
  XilImage* a = xil_create(state, 1, 1, 3, XIL_BYTE);
  XilImage* b = xil_create(state, 1, 1, 1, XIL_BYTE);
  xil_copy(a, b);  // di-3 goes on down to the recorder
  EXPECT_EQ(g_calls, (std::vector<std::string>{"outer:di-2", "inner:di-2", "outer:di-3",
                                               "inner:di-3"}));
  // The recorder sits below both handlers, so it sees di-3 but not the swallowed di-2.
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-3"}));
}

TEST_F(ErrorTest, RemovedHandlerIsNotCalled) {
  xil_install_error_handler(state, outer);
  xil_remove_error_handler(state, outer);
  xil_create(state, 0, 1, 1, XIL_BYTE);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(reportedIds(), (std::vector<std::string>{"di-2"}));
}

TEST_F(ErrorTest, DeviceHandlerErrorsReachTheApplication) {
  XilImage* cap = xil_create_from_device(state, "XILtestcap", nullptr);
  ASSERT_NE(cap, nullptr);
  // The handler turns the value 42 into the id XILtestcap-42. Setting the attribute still counts
  // as a success although an error is raised.
  EXPECT_EQ(xil_set_device_attribute(cap, "REPORT", fromInt(42)), XIL_SUCCESS);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0].id, "XILtestcap-42");
  EXPECT_EQ(reported()[0].category, XIL_ERROR_OTHER);
  EXPECT_EQ(reported()[0].file, "capture_device.cc");
  EXPECT_EQ(reported()[0].line, 77);
}

TEST_F(ErrorTest, ReportWithoutStateGoesToTheFirstOpenState) {
  // No system state is named in this call, yet the error must arrive at the handlers installed on
  // the open one.
  XilGlobalState::getXilGlobalState()->notifyError(XIL_ERROR_RESOURCE, "di-1", 1,
                                                   "factory.cc", 12);
  ASSERT_EQ(reportedIds(), (std::vector<std::string>{"di-1"}));
  EXPECT_EQ(reported()[0].category, XIL_ERROR_RESOURCE);
}

}  // namespace

namespace {

TEST_F(ErrorTest, LibraryErrorsNameTheirSourceFile) {
  xil_create(state, 0, 1, 1, XIL_BYTE);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0].file, "api.cc");
  // Any positive line passes, so moving code within api.cc does not break the test.
  EXPECT_GT(reported()[0].line, 0);
  EXPECT_EQ(reported()[0].primary, 1);
  EXPECT_EQ(reported()[0].category, XIL_ERROR_USER);
}

}  // namespace

namespace {

std::atomic<int> g_quiet{0};

// Swallows what it counts, so an error shows up either here or in the recorder and the two totals
// can be added.
int quiet(XilError*) {
  ++g_quiet;
  return 1;
}

TEST_F(ErrorTest, ErrorsFromAnotherThreadReachTheHandlers) {
  std::thread reporter([&] {
    for (int i = 0; i < 200; ++i) state->notifyError(XIL_ERROR_OTHER, "KVRAtez-23", 1, "cb.cc", i);
  });
  // The chain changes while the other thread reports, so an error may meet it with or without
  // quiet.
  for (int i = 0; i < 200; ++i) {
    xil_install_error_handler(state, quiet);
    xil_remove_error_handler(state, quiet);
  }
  reporter.join();
  // Each error went to the quiet handler or on to the recorder, never lost.
  EXPECT_EQ(reported().size() + static_cast<size_t>(g_quiet.load()), 200u);
  for (const auto& r : reported().snapshot()) EXPECT_EQ(r.id, "KVRAtez-23");
}

}  // namespace

namespace {

// Handlers pass categories and object types as plain numbers.
TEST_F(ErrorTest, PlainNumbersAreAccepted) {
  state->notifyError(6, "KVRAtez-41", 1, "device.cc", 9);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0].category, XIL_ERROR_OTHER);
  XilObject* cs = state->getObjectByName("ycc601", 10);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->getType(), XIL_COLORSPACE);
  // The lookup matches the type as well as the name, so the colorspace is not found as a lookup
  // table.
  EXPECT_EQ(state->getObjectByName("ycc601", XIL_LOOKUP), nullptr);
}

}  // namespace
