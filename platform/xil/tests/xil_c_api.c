/* The application header compiles as C and its calls link with C linkage. */
#include <xil/xil.h>

int xil_c_api_round_trip(void) {
  XilSystemState* state = xil_open();
  XilImage* a;
  XilImage* b;
  unsigned char in[4] = {1, 2, 3, 4};
  unsigned char out[4] = {0, 0, 0, 0};
  float c[1] = {10.0f};
  int ok;
  if (!state) return 0;
  a = xil_create(state, 2, 2, 1, XIL_BYTE);
  b = xil_create(state, 2, 2, 1, XIL_BYTE);
  xil_import_data(a, in, sizeof in);
  xil_add_const(a, c, b);
  ok = xil_export_data(b, out, sizeof out) == XIL_SUCCESS && out[0] == 11 && out[3] == 14;
  xil_close(state);
  return ok;
}
