// Helpers shared by the imaging library's tests: an open library whose
// errors are recorded instead of printed.
#pragma once

#include <gtest/gtest.h>
#include <xil/XilDeviceHandler.h>
#include <xil/xil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xil_test_helpers.h"

namespace xiltest {

using tez::test::recordError;
using tez::test::reported;
using tez::test::reportedIds;

// Each test gets a freshly opened library, while the list of reported errors is shared and
// outlasts the fixture, so it is emptied first.
class XilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reported().clear();
    state = xil_open();
    ASSERT_NE(state, nullptr);
    xil_install_error_handler(state, recordError);
  }
  void TearDown() override { xil_close(state); }

  // Empty data leaves the pixels as xil_create made them. Otherwise data holds w * h * nb packed
  // bytes, e.g. 36 for 4 x 3 x 3.
  XilImage* image(unsigned w, unsigned h, unsigned nb, std::vector<uint8_t> data = {}) {
    XilImage* im = xil_create(state, w, h, nb, XIL_BYTE);
    if (!data.empty()) {
      EXPECT_EQ(data.size(), size_t(w) * h * nb);
      xil_import_data(im, data.data(), data.size());
    }
    return im;
  }

  // Reads the whole image back, bands interleaved, in the layout image() takes.
  static std::vector<uint8_t> pixels(XilImage* im) {
    std::vector<uint8_t> out(size_t(xil_get_width(im)) * xil_get_height(im) * xil_get_nbands(im));
    EXPECT_EQ(xil_export_data(im, out.data(), out.size()), XIL_SUCCESS);
    return out;
  }

  XilSystemState* state = nullptr;
};

// Attribute values travel as void*, so integers pass through intptr_t.
inline intptr_t asInt(void* v) { return reinterpret_cast<intptr_t>(v); }
inline void* fromInt(intptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace xiltest
