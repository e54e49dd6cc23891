// The splitter's EDID side: the built-in image and the EDID the HDMI source is given, judged by
// Debian's edid-decode (an independent reader); the capability flags the output path chooses by,
// over generated sinks that edid-decode reads first; and the sink parsers over bad blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "card_rig.h"
#include "it6663ctrl.h"
#include "it6663tables.h"
#include "sink_edid.h"

namespace {

using sink::Bytes;

Bytes BuiltIn() {
    UCHAR image[256];
    It6663BuiltInEdid(image);
    return Bytes(image, image + 256);
}

class SplitterEdid : public DriverTest {};

// edid-decode 0.1~git20220315 fails the image on its own bytes: byte 24 (0x28) lacks the
// preferred-timing bit, the DTD image sizes differ from the 160 x 90 cm display, and the 480i/576i
// VICs (15.6 kHz) and the 240 Hz DTD (281 kHz) leave the 30-222 kHz range. The bytes are kept as
// the receiver presents them; those findings, and no others, are accepted.
TEST_F(SplitterEdid, TheBuiltInImageAsEdidDecodeReadsIt) {
    int status = 0;
    std::string out = sink::Decode(BuiltIn(), &status);
    std::set<std::string> accepted = {
        "Block 0, Base EDID:",
        "Basic Display Parameters & Features: EDID 1.3 requires that the first detailed timing is the preferred "
        "timing.",
        "Detailed Timing Descriptor #1: Mismatch of image size 1920x1080 mm vs display size 1600x900 mm.",
        "Detailed Timing Descriptor #2: Mismatch of image size 1920x1080 mm vs display size 1600x900 mm.",
        "Block 1, CTA-861 Extension Block:",
        "Detailed Timing Descriptor #3: Mismatch of image size 600x340 mm vs display size 1600x900 mm.",
        "Detailed Timing Descriptor #4: Mismatch of image size 1280x720 mm vs display size 1600x900 mm.",
        "Detailed Timing Descriptor #5: Mismatch of image size 597x336 mm vs display size 1600x900 mm.",
        "EDID:",
        "Base EDID: Some timings are out of range of the Monitor Ranges:",
        "Horizontal Freq: 15.625 - 281.250 kHz (Monitor: 30.000 - 222.000 kHz)",
        "Base EDID: The DTD max image size is 1920x1080mm, which is larger than the display size 1600.0x900.0mm.",
    };
    auto failures = sink::Failures(out);
    EXPECT_FALSE(failures.empty()) << out;
    for (auto& f : failures)
        EXPECT_TRUE(accepted.count(f)) << "unexpected finding: " << f;
    for (const char* expect :
         {"Manufacturer: VNT", "Made in: week 9 of 2019", "Display Product Name: 'Vantor SP4'",
          "VIC  97:", "VIC  90:", "VIC  63:", "HDR Static Metadata Data Block",
          "Vendor-Specific Data Block (HDMI Forum)", "Source physical address: 1.0.0.0",
          "YCbCr 4:2:0 Capability Map Data Block", "1920x1080  144.", "1920x1080  239.9", "2560x1440   59.99"})
        EXPECT_NE(std::string::npos, out.find(expect)) << expect << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("(should be")) << "no checksum error";
}

struct Flags {
    UCHAR f420, only420, k60, p1080, k30, dc420;
    ULONG hz1080;
};

Flags Parse(const Bytes& edid) {
    CCtrl_IT6663 c(nullptr, nullptr);
    c.it6664_Edid_DataInit(1);
    // Blocks in buffers of their own size, so that a read past one is caught.
    std::unique_ptr<UCHAR[]> b0(new UCHAR[128]);
    memcpy(b0.get(), edid.data(), 128);
    c.ParseEdidBlock0(1, b0.get());
    size_t ext = edid[126] == 3 ? 2 : 1;
    if (edid.size() >= 128 * (ext + 1)) {
        std::unique_ptr<UCHAR[]> cea(new UCHAR[128]);
        memcpy(cea.get(), edid.data() + 128 * ext, 128);
        c.ParseEdidCeaBlock(1, cea.get());
    }
    const It6663Port& p = c.gext_var[1];
    return {p.TXSupport420,  p.TXSupportOnly420, p.TXSupport4K60,     p.TXSupport1080p60,
            p.TXSupport4K30, p.DeepColor420,     c.m_Port_1080p_Hz[1]};
}

TEST_F(SplitterEdid, CapabilityFlagsOfGeneratedSinks) {
    struct {
        const char* name;
        Bytes edid;
        Flags expect;
    } cases[] = {
        {"1080p HDMI 1.4", sink::Hdmi14Display(), {0, 0, 0x00, 0x01, 0, 0, 0x01}},
        {"4K60 with HF-VSDB", sink::Hdmi20Display(), {0x01, 0, 0x11, 0x31, 1, 3, 0x01}},
        {"4:2:0 only", sink::Only420Display(), {0, 0x01, 0, 0x01, 0, 0, 0x01}},
        {"DVI", sink::DviDisplay(), {0, 0, 0, 0x01, 0, 0, 0x01}},
        {"three extensions", sink::ThreeExtensionDisplay(), {0, 0, 0, 0x11, 0, 0, 0x01}},
        {"the built-in image", BuiltIn(), {0x01, 0, 0x11, 0x31, 1, 3, 0x0F}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        int status = -1;
        std::string out = sink::Decode(k.edid, &status);
        if (std::string(k.name) != "the built-in image") {
            EXPECT_EQ(0, status) << "the generated sink itself must be sound\n" << out;
        }
        Flags f = Parse(k.edid);
        EXPECT_EQ(k.expect.f420, f.f420);
        EXPECT_EQ(k.expect.only420, f.only420);
        EXPECT_EQ(k.expect.k60, f.k60);
        EXPECT_EQ(k.expect.p1080, f.p1080);
        EXPECT_EQ(k.expect.k30, f.k30);
        EXPECT_EQ(k.expect.dc420, f.dc420);
        EXPECT_EQ(k.expect.hz1080, f.hz1080);
    }
}

// Sink EDIDs come from outside: offsets and lengths that point past the block are bounded, and no
// byte outside the block is read (each block sits in a buffer of its own size for the sanitizer).
TEST_F(SplitterEdid, BadCeaBlocksAreReadWithinTheBlock) {
    auto cea = [](UCHAR offset, Bytes blocks) {
        Bytes b(128, 0);
        b[0] = 2;
        b[1] = 3;
        b[2] = offset;
        std::copy(blocks.begin(), blocks.begin() + std::min<size_t>(blocks.size(), 124), b.begin() + 4);
        return b;
    };
    Bytes full(128, 0xFF);
    full[0] = 2;
    full[1] = 3;
    Bytes vsdbAtEnd = cea(127, {});
    for (int i = 4; i < 121; ++i)
        vsdbAtEnd[i] = 0x00;
    vsdbAtEnd[121] = 0x7F;  // a vendor block of 31 bytes from byte 121
    struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"offset 0", cea(0, {0x42, 16, 4})},
        {"offset 3", cea(3, {0x42, 16, 4})},
        {"offset 127", cea(127, {0x42, 16, 4})},
        {"offset 128", cea(128, {0x42, 16, 4})},
        {"offset 200", cea(200, {0x42, 16, 4})},
        {"offset 255", cea(255, {0x42, 16, 4})},
        {"a video block past the offset", cea(8, {0x5F, 16, 4, 3, 2, 1})},
        {"an HDMI block past the offset", cea(10, {0x7F, 0x03, 0x0C, 0x00, 0x10, 0x00})},
        {"an HDMI block claiming latency and 3D bytes",
         cea(14, {0x69, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x30, 0x3C, 0xE0, 0xFF})},
        {"a Forum block of three bytes", cea(8, {0x63, 0xD8, 0x5D, 0xC4})},
        {"a capability map before any video block", cea(12, {0xE3, 0x0F, 0xFF, 0xFF, 0x42, 97, 96})},
        {"a capability map longer than the video block", cea(14, {0x42, 97, 96, 0xE5, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"all ones", full},
        {"a vendor block reaching past byte 127", vsdbAtEnd},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        CCtrl_IT6663 c(nullptr, nullptr);
        std::unique_ptr<UCHAR[]> b(new UCHAR[128]);
        memcpy(b.get(), k.block.data(), 128);
        c.ParseEdidCeaBlock(1, b.get());
        c.ParseEdidBlock0(1, b.get());
    }
    // An HDMI block with a 3D mask: the VICs it marks, by their place in the video data block.
    {
        CCtrl_IT6663 c(nullptr, nullptr);
        // VSDB: OUI, 1.0.0.0, flags, TMDS, HDMI video present; 3D present with a mask; no HDMI
        // VICs, 4 bytes of 3D data: structure all, then the mask marking places 0 and 2.
        Bytes b = cea(0, {0x43, 16, 4, 31, 0x6E, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x3C, 0x20, 0xC0, 0x04, 0x00, 0x01,
                          0x00, 0x05});
        b[2] = (UCHAR)(4 + 4 + 15);
        wpk::ClearLog();
        c.ParseEdidCeaBlock(1, b.data());
        EXPECT_TRUE(Contains(wpk::Log(), "3D SUPPORT VIC is 10 \r\n")) << wpk::Log();
        EXPECT_TRUE(Contains(wpk::Log(), "3D SUPPORT VIC is 1f \r\n"));
        EXPECT_FALSE(Contains(wpk::Log(), "3D SUPPORT VIC is  4 \r\n"));
    }
    // What a bounded walk still takes: the video block inside the offset, not the one past it.
    CCtrl_IT6663 c(nullptr, nullptr);
    Bytes ok = cea(7, {0x42, 97, 16});
    c.ParseEdidCeaBlock(1, ok.data());
    EXPECT_EQ(0x10, c.gext_var[1].TXSupport4K60);
    CCtrl_IT6663 d(nullptr, nullptr);
    Bytes past = cea(6, {0x42, 97, 16});
    d.ParseEdidCeaBlock(1, past.data());
    EXPECT_EQ(0, d.gext_var[1].TXSupport4K60) << "a block that passes the offset is not taken";
}

// The image adapted to a display on port 1, as the update builds it.
Bytes Adapted(const Bytes& display) {
    CCtrl_IT6663 c(nullptr, nullptr);
    c.it6664_Edid_DataInit(1);
    c.ParseEdidBlock0(1, display.data());
    memcpy(c.m_EdidOut, BuiltIn().data(), 256);
    c.Copy_ProductName();
    c.Cut_ExtTag(6);
    c.Cut_VideoBlock(90);
    c.Cut_VideoBlock(63);
    c.Cut_Descriptor(1);
    c.Cut_Descriptor(0);
    return Bytes(c.m_EdidOut, c.m_EdidOut + 256);
}

TEST_F(SplitterEdid, TheImageAdaptedToADisplay) {
    Bytes named = Adapted(sink::Hdmi14Display());
    int status = 0;
    std::string out = sink::Decode(named, &status);
    EXPECT_NE(std::string::npos, out.find("Display Product Name: 'Sink 1080'")) << out;
    EXPECT_EQ(std::string::npos, out.find("Vantor SP4"));
    for (const char* gone : {"1920x1080  144.", "1920x1080  239.9", "VIC  90:", "VIC  63:", "HDR Static Metadata"})
        EXPECT_EQ(std::string::npos, out.find(gone)) << gone;
    for (const char* kept : {"VIC  97:", "VIC  16:", "Vendor-Specific Data Block (HDMI Forum)", "2560x1440   59.99"})
        EXPECT_NE(std::string::npos, out.find(kept)) << kept;
    EXPECT_EQ(0x40, named[128 + 2]) << "the timing offset lowered by the HDR block and two VICs";
    EXPECT_EQ(std::string::npos, out.find("(should be")) << "edid-decode reports no checksum error";
    for (int b = 0; b < 2; ++b) {
        UCHAR sum = 0;
        for (int i = 0; i < 128; ++i)
            sum = (UCHAR)(sum + named[128 * b + i]);
        EXPECT_EQ(0, sum) << "block " << b;
    }
    Bytes display = sink::Hdmi14Display();
    std::fill(display.begin() + 54, display.begin() + 126, 0);  // no descriptors, so no name
    Bytes unnamed = Adapted(display);
    out = sink::Decode(unnamed, &status);
    EXPECT_NE(std::string::npos, out.find("Display Product Name: 'Vantor SP4'")) << "the built-in name kept";
}

}  // namespace
