#pragma once
// The test driver's streaming capture pins, video and audio (stream_pin.cpp).
#include <ntddk.h>
#include <ks.h>
#include <ksmedia.h>

extern const KSPIN_DISPATCH kTestStreamDispatch;
extern const KSAUTOMATION_TABLE kTestStreamAutomation;
extern const KSALLOCATOR_FRAMING_EX kTestStreamFraming;
extern PKSDATARANGE const kTestStreamRanges[2];
extern PKSDATARANGE const kTestAudioRanges[1];
NTSTATUS TestStreamIntersect(PVOID filter, PIRP irp, PKSP_PIN pin, PKSDATARANGE caller, PKSDATARANGE mine, ULONG size,
                             PVOID data, PULONG data_size);
// Fills the ranges; before the first start.
void TestStreamInit();
// The VIDEOINFOHEADER2 range takes another picture size, as a range that follows the input.
void TestStreamFollowInput(LONG width, LONG height);
