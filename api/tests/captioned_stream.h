// An MPEG-2 elementary stream that carries a CEA-608 caption in its picture user data, and the
// caption text found in a picture, for the caption tests of file playback and digital TV.
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

namespace playtest {

// Byte with its top bit set for odd parity (CEA-608 characters and codes).
inline BYTE OddParity(BYTE b) {
    b &= 0x7F;
    int ones = 0;
    for (int i = 0; i < 7; ++i)
        ones += (b >> i) & 1;
    return ones % 2 ? b : BYTE(b | 0x80);
}

// Field-1 cc_data constructs (CEA-708 4.4) of a paint-on caption "HI" on row 15:
// RCL, RDC, PAC row 15, then the text.
inline std::vector<BYTE> PaintOnHi() {
    std::vector<BYTE> b;
    for (auto pair : {std::make_pair(0x14, 0x20), std::make_pair(0x14, 0x29), std::make_pair(0x14, 0x70),
                      std::make_pair(int('H'), int('I'))})
        b.insert(b.end(), {0xFC, OddParity(BYTE(pair.first)), OddParity(BYTE(pair.second))});
    return b;
}

// An MPEG-2 elementary stream with A/53 user data (ATSC A/53 6.2.3) before each picture's first
// slice.
inline std::vector<BYTE> WithCaptions(const std::vector<BYTE>& es) {
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
            codes.push_back(i);
    std::vector<BYTE> out;
    bool inPicture = false;
    for (size_t c = 0; c < codes.size(); ++c) {
        const size_t from = codes[c], to = c + 1 < codes.size() ? codes[c + 1] : es.size();
        const BYTE code = es[from + 3];
        if (code == 0x00)
            inPicture = true;
        if (inPicture && code >= 0x01 && code <= 0xAF) {
            const std::vector<BYTE> cc = PaintOnHi();
            std::vector<BYTE> ud = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, BYTE(0x40 | (cc.size() / 3)), 0xFF};
            ud.insert(ud.end(), cc.begin(), cc.end());
            ud.push_back(0xFF);
            out.insert(out.end(), ud.begin(), ud.end());
            inPicture = false;
        }
        out.insert(out.end(), es.begin() + long(from), es.begin() + long(to));
    }
    return out;
}

// Pixels near white: the caption text (the video is a dark flat colour).
inline int WhitePixels(const BYTE* dib) {
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    const int bytes = h->biBitCount / 8, height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const int stride = (h->biWidth * bytes + 3) & ~3;
    int white = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < h->biWidth; ++x) {
            const BYTE* p = dib + h->biSize + y * stride + x * bytes;
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    return white;
}

}  // namespace playtest
