#pragma once
// A deterministic HEVC "decoder" transform for tests of the transform host, registered in the
// test process (class object and Media Foundation registration) under one of several CLSIDs:
//
//   wp::test::TestMft::Register(0, options);   // "Test HEVC Decoder 0"
//   ...                                         // MFTEnumEx now lists it
//   wp::test::TestMft::UnregisterAll();
//
// Each input sample gives one NV12 picture of the input type's size, padded to whole 16-row
// blocks: luma row y of picture n holds (n + y) & 0xFF, chroma rows 0x80 + n; padding rows hold
// 0xEE (luma) and 0xDD (chroma). One picture waits at a time (MF_E_NOTACCEPTING meanwhile). The
// options choose ICodecAPI, samples the transform provides, a stream change before the first
// picture, a stride wider than the width or a stride the buffer does not have, and failures.
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include <string>
#include <vector>

namespace wp::test {

struct TestMftOptions {
    bool codecApi = true;
    bool providesSamples = false;
    bool streamChangeFirst = false;
    UINT32 strideExtra = 0;    // bytes past the width in each row of the buffer
    UINT32 declaredExtra = 0;  // bytes past the true stride that MF_MT_DEFAULT_STRIDE claims
    bool failCreate = false;   // the class object refuses to create the transform
    HRESULT inputTypeResult = S_OK;
};

// What the transforms were given, in order.
struct TestMftInput {
    std::vector<BYTE> bytes;
    LONGLONG time = -1, duration = -1;
    bool discontinuity = false, cleanPoint = false;
};

class TestMft {
public:
    static HRESULT Register(int index, const TestMftOptions& options = TestMftOptions());
    static void UnregisterAll();
    static CLSID Clsid(int index);
    static std::u16string Name(int index);
    // Transforms alive now, over all indexes.
    static LONG LiveObjects();
    // The inputs every transform took since the last Clear, and the last input type set.
    static std::vector<TestMftInput> Inputs();
    static IMFMediaType* LastInputType();  // with a reference, or NULL
    static std::vector<MFT_MESSAGE_TYPE> Messages();
    // Where each picture was written, in order.
    static std::vector<const BYTE*> Written();
    static void Clear();
};

}  // namespace wp::test
