#pragma once
// Resources embedded in modules: registration of a module's compiled .res image and lookup.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Called by the code wp_add_resources generates, once per module, at load and unload time.
// `anchor` is any address inside the module: the module's HMODULE is the base it was loaded at.
extern "C" int WpRegisterResources(const void* anchor, const void* data, size_t size);
extern "C" int WpUnregisterResources(const void* anchor, const void* data);

namespace wp::res {

// A resource type or name: an ordinal, or an upper-cased UTF-16 string.
struct Id {
    bool is_int = true;
    WORD ordinal = 0;
    std::u16string name;
};

// From the LPCSTR forms Windows takes: MAKEINTRESOURCE values, "#123", or a CP949 name.
bool IdFromA(LPCSTR s, Id* out);
bool IdFromW(LPCWSTR s, Id* out);

// The HMODULE a NULL module handle stands for: the main program.
HMODULE MainModule();

// Finds a resource; language 0 accepts any. Sets the thread error and returns nullptr on failure.
HRSRC Find(HMODULE module, const Id& type, const Id& name, WORD language = 0);
// The bytes of a found resource (nullptr for an unknown handle).
const uint8_t* Data(HRSRC res, DWORD* size);

// Parses a .res image into entries; false (and nothing registered) for a malformed image.
// Exposed for tests of truncated input.
bool ParseRes(const uint8_t* data, size_t size, size_t* bad_offset);

}  // namespace wp::res
