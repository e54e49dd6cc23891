// Exported functions of the capture API library (Tavrin.dll).
#pragma once

#include <windows.h>
#include "CCapApi.h"

#define TAVRIN_MODULE_NAME "Tavrin.dll"
#define TAVRIN_PRODUCT_NAME "Vantor T4"

extern "C" {
int WINAPI CreateTvModule(CCapApi** out);
void WINAPI DestroyTvModule(CCapApi* api);
DWORD* WINAPI GetHWCapability(DWORD* caps);
int WINAPI GetProductName(char* buffer);
int WINAPI DetectDriver(void);
// Forwarded to the audio-device library Auralis.dll, loaded by name on every call.
int WINAPI _GetCaptureDeviceListCount(void);
void WINAPI _GetCaptureDeviceName(int index, char* name, int size);
void WINAPI _GetDefaultCaptureDevice(int* index, char* name);
void WINAPI _SetCaptureDevice(int index);
}

// The audio-device library's own functions (resolved by name).
typedef int(WINAPI* PFN_GetCaptureDeviceListCount)(void);
typedef void(WINAPI* PFN_GetCaptureDeviceName)(int index, char* name, int size);
typedef void(WINAPI* PFN_GetDefaultCaptureDevice)(int* index, char* name);
typedef void(WINAPI* PFN_SetCaptureDevice)(int index);
