// Test double of one of the earlier board's codec compute types
// ("dvkcompute<codec>_QDLTmavu", the codec from DVK_CODEC): it only notes
// that it was made.
#include "earlier_board.h"

#define DVK_STR2(x) #x
#define DVK_STR(x) DVK_STR2(x)

namespace {
class EarlierCodecType : public XilDeviceComputeType {
 public:
  EarlierCodecType() : XilDeviceComputeType("dvkcompute" DVK_STR(DVK_CODEC) "_QDLTmavu") {}
};
}  // namespace

extern "C" XilDeviceComputeType* XilCreateComputeType() {
  dvk_test_note_compute_type("dvkcompute" DVK_STR(DVK_CODEC) "_QDLTmavu");
  return new EarlierCodecType;
}
