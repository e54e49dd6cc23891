// EBML primitives (RFC 8794): element IDs, variable-length sizes, signed lace deltas,
// big-endian integers and floats.
//
// Readers take the number of bytes available and return 0 when the field does not fit or is
// malformed (a first byte of 0x00), so a parser of outside files checks one result per field.
// Writers return the bytes written; the caller provides the room.
#pragma once

#include <windef.h>

namespace Ebml {

// Length of a vint from its first byte: 1..8, 9 for 0x00.
ULONG VintLength(BYTE first);

ULONG ReadId(const BYTE* src, ULONG avail, DWORD* id);
ULONG ReadSize(const BYTE* src, ULONG avail, ULONGLONG* size);
ULONG ReadSignedSize(const BYTE* src, ULONG avail, LONGLONG* value);
ULONG ReadUnsigned(const BYTE* src, ULONG avail, ULONG n, ULONGLONG* value);
ULONG ReadSigned(const BYTE* src, ULONG avail, ULONG n, LONGLONG* value);
// n is 4 (a float) or 8 (a double); out receives the value in host order.
ULONG ReadFloat(const BYTE* src, ULONG avail, ULONG n, void* out);

// Bytes needed by an ID: 4 less its leading zero bytes, at least 1.
ULONG IdLength(DWORD id);
ULONG WriteId(BYTE* dst, DWORD id);
// A size field of exactly n bytes (1..8).
ULONG WriteSize(BYTE* dst, ULONGLONG value, ULONG n);
// Shortest n with value <= 2^(7n) - 2: an all-ones field would mean "unknown size".
ULONG SizeMinLength(ULONGLONG value);
ULONG WriteSizeMin(BYTE* dst, ULONGLONG value);
// Byte count the writer gives unsigned values (times, positions): 1 up to 127, 2 up to 16383...
ULONG SizeLength(ULONGLONG value);
ULONG WriteUnsigned(BYTE* dst, ULONGLONG value, ULONG n);
ULONG WriteFloat(BYTE* dst, const void* value, ULONG n);
// Signed lace delta in n bytes (EBML lacing); 0 when the value does not fit n bytes.
ULONG WriteSignedSize(BYTE* dst, LONGLONG value, ULONG n);
// Xiph lacing of one size: size / 255 bytes of 255, then size % 255. Returns bytes written.
ULONG WriteXiphLace(BYTE* dst, ULONG size);
ULONG XiphLaceLength(ULONG size);
// Reads one Xiph-laced size; 0 when it runs past avail.
ULONG ReadXiphLace(const BYTE* src, ULONG avail, ULONG* size);
// Largest value a size field of n bytes holds without being all ones.
inline ULONGLONG SizeMax(ULONG n) { return (1ull << (7 * n)) - 2; }

}  // namespace Ebml
