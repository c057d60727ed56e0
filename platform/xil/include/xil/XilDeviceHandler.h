// Everything a device handler plug-in includes.
#pragma once

#include <xil/XilDefines.h>
#include <xil/XilObject.h>
#include <xil/XilError.h>
#include <xil/XilSystemState.h>
#include <xil/XilGlobalState.h>
#include <xil/XilImage.h>
#include <xil/XilRoi.h>
#include <xil/XilOp.h>
#include <xil/XilLookup.h>
#include <xil/XilDevice.h>
#include <xil/XilDeviceManager.h>
#include <xil/XilDeviceIO.h>
#include <xil/XilMutex.h>
#include <xil/XilCis.h>
