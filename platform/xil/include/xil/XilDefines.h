// Basic types shared by applications and device handlers of the imaging
// library: status values, data types, error categories and object types.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int XilStatus;
#define XIL_SUCCESS 0
#define XIL_FAILURE 2

typedef int Xil_boolean;
typedef uint8_t Xil_unsigned8;
typedef int16_t Xil_signed16;

typedef enum {
  XIL_BIT = 0,
  XIL_BYTE = 1,
  XIL_SHORT = 2
} XilDataType;

// Error categories carried by every notification.
typedef enum {
  XIL_ERROR_SYSTEM = 0,         // operating system or device failure
  XIL_ERROR_RESOURCE = 1,       // memory or another resource exhausted
  XIL_ERROR_ARITHMETIC = 2,
  XIL_ERROR_CIS_DATA = 3,
  XIL_ERROR_USER = 4,           // bad argument from the caller
  XIL_ERROR_CONFIGURATION = 5,  // handler missing or unusable
  XIL_ERROR_OTHER = 6           // device handler and protocol failures
} XilErrorCategory;

// Object types, as used by the by-name lookup of the system state.
typedef enum {
  XIL_IMAGE = 1,
  XIL_IMAGE_FORMAT = 2,
  XIL_LOOKUP = 3,
  XIL_CIS = 4,
  XIL_DITHER_MASK = 5,
  XIL_KERNEL = 6,
  XIL_SEL = 7,
  XIL_ROI = 8,
  XIL_ERROR = 9,
  XIL_COLORSPACE = 10,
  XIL_DEVICE = 11
} XilObjectType;

typedef enum {
  XIL_BACK_BUFFER = 0,
  XIL_FRONT_BUFFER = 1
} XilBufferId;

// Interface version of the device-handler interface this library speaks.
#define XIL_HANDLER_MAJOR_VERSION 2u
#define XIL_HANDLER_MINOR_VERSION 2u

#ifdef __cplusplus
class XilSystemState;
class XilDevice;
class XilImage;
class XilLookup;
class XilDitherMask;
class XilColorspace;
class XilRoi;
class XilError;
class XilObject;
class XilCis;
#else
typedef struct XilSystemState XilSystemState;
typedef struct XilDevice XilDevice;
typedef struct XilImage XilImage;
typedef struct XilLookup XilLookup;
typedef struct XilDitherMask XilDitherMask;
typedef struct XilColorspace XilColorspace;
typedef struct XilRoi XilRoi;
typedef struct XilError XilError;
typedef struct XilObject XilObject;
typedef struct XilCis XilCis;
#endif

// An error handler returns non-zero when it has dealt with the error; zero
// passes it on to the next handler installed below it.
typedef int (*XilErrorFunc)(XilError* error);
