// Windows string calls: lstr* and wsprintf with Windows' format rules (no floating point, at
// most 1024 characters written including the terminating NUL).
#include "kinternal.h"

#include <cstring>

namespace wp {
namespace {

constexpr size_t kWsprintfMax = 1024;

template <class C>
size_t Len(const C* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Output that silently stops at the limit.
template <class C>
struct Out {
    C* buf;
    size_t n = 0;
    void Put(C c) {
        if (n < kWsprintfMax - 1)
            buf[n++] = c;
    }
    void Fill(C c, int count) {
        for (int i = 0; i < count; ++i)
            Put(c);
    }
};

std::u16string Widen(const char* s, size_t n) {
    std::u16string w;
    if (n) {
        int len = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
        w.resize(static_cast<size_t>(len));
        MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), &w[0], len);
    }
    return w;
}

std::string Narrow(const char16_t* s, size_t n) {
    std::string a;
    if (n) {
        int len = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        a.resize(static_cast<size_t>(len));
        WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), &a[0], len, nullptr, nullptr);
    }
    return a;
}

// The text of a string argument in the output's character type. `other` means the argument is
// of the other width (%S in the narrow form, %s in the wide form, or an h/l prefix).
template <class C>
std::basic_string<C> StringArg(const void* p, bool wide, int precision);

template <>
std::basic_string<char> StringArg<char>(const void* p, bool wide, int precision) {
    if (!p)
        return "(null)";
    std::string s;
    if (wide) {
        const auto* w = static_cast<const char16_t*>(p);
        size_t n = Len(w);
        if (precision >= 0)
            n = std::min(n, static_cast<size_t>(precision));
        s = Narrow(w, n);
    } else {
        const char* a = static_cast<const char*>(p);
        size_t n = precision >= 0 ? strnlen(a, static_cast<size_t>(precision)) : std::strlen(a);
        s.assign(a, n);
    }
    return s;
}

template <>
std::basic_string<char16_t> StringArg<char16_t>(const void* p, bool wide, int precision) {
    if (!p)
        return u"(null)";
    if (wide) {
        const auto* w = static_cast<const char16_t*>(p);
        size_t n = Len(w);
        if (precision >= 0)
            n = std::min(n, static_cast<size_t>(precision));
        return std::u16string(w, n);
    }
    const char* a = static_cast<const char*>(p);
    size_t n = precision >= 0 ? strnlen(a, static_cast<size_t>(precision)) : std::strlen(a);
    return Widen(a, n);
}

template <class C>
int Format(C* buffer, const C* fmt, va_list ap) {
    Out<C> out{buffer};
    const bool narrowOut = sizeof(C) == 1;
    for (const C* p = fmt; *p; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const C* start = p;
        ++p;
        bool left = false, zero = false, alt = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else if (*p == '#')
                alt = true;
            else
                break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            while (*p >= '0' && *p <= '9')
                precision = precision * 10 + (*p++ - '0');
        }
        enum { kNone, kShort, kLong, kI64 } size = kNone;
        if (*p == 'h') {
            size = kShort;
            ++p;
        } else if (*p == 'l') {
            size = kLong;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = kI64;
            p += 3;
        }
        C type = *p;
        if (!type)
            break;
        std::basic_string<C> text;
        bool numeric = false;
        bool negative = false;
        switch (type) {
        case 'c':
        case 'C': {
            unsigned v = va_arg(ap, unsigned);
            // %c is the output's width unless h/l says otherwise; %C is the other width.
            bool wideArg = type == 'C' ? narrowOut : !narrowOut;
            if (size == kShort)
                wideArg = false;
            if (size == kLong)
                wideArg = true;
            if (wideArg) {
                char16_t w = static_cast<char16_t>(v);
                text = StringArg<C>(&w, true, 1);
            } else {
                char a = static_cast<char>(v);
                char tmp[2] = {a, 0};
                text = StringArg<C>(tmp, false, 1);
            }
            if (v == 0)
                text.clear();
            break;
        }
        case 's':
        case 'S': {
            const void* s = va_arg(ap, const void*);
            bool wideArg = type == 'S' ? narrowOut : !narrowOut;
            if (size == kShort)
                wideArg = false;
            if (size == kLong)
                wideArg = true;
            text = StringArg<C>(s, wideArg, precision);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            numeric = true;
            uint64_t v;
            if (type == 'p') {
                v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
                if (precision < 0)
                    precision = 8;
                type = 'X';
            } else if (size == kI64) {
                v = va_arg(ap, uint64_t);
            } else {
                v = va_arg(ap, unsigned);
                if (size == kShort)
                    v = (type == 'd' || type == 'i') ? static_cast<uint64_t>(static_cast<int16_t>(v)) & 0xFFFFFFFF
                                                     : v & 0xFFFF;
            }
            if (type == 'd' || type == 'i') {
                int64_t sv = size == kI64 ? static_cast<int64_t>(v) : static_cast<int32_t>(static_cast<uint32_t>(v));
                negative = sv < 0;
                v = negative ? static_cast<uint64_t>(-(sv + 1)) + 1 : static_cast<uint64_t>(sv);
            }
            unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
            const char* digits = type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            char tmp[32];
            int n = 0;
            do {
                tmp[n++] = digits[v % base];
                v /= base;
            } while (v);
            while (n < precision && n < 30)
                tmp[n++] = '0';
            if (alt && base == 16 && !(n == 1 && tmp[0] == '0')) {
                tmp[n++] = type == 'x' ? 'x' : 'X';
                tmp[n++] = '0';
            }
            if (negative)
                tmp[n++] = '-';
            for (int i = n - 1; i >= 0; --i)
                text.push_back(static_cast<C>(tmp[i]));
            break;
        }
        default:
            // Not a wsprintf type (floating point among them): the character stands for itself.
            if (type == '%') {
                out.Put('%');
                continue;
            }
            (void)start;
            out.Put(type);
            continue;
        }
        int pad = width - static_cast<int>(text.size());
        if (pad > 0 && !left) {
            if (zero && numeric && precision < 0) {
                size_t signLen = negative ? 1 : 0;
                for (size_t i = 0; i < signLen; ++i)
                    out.Put(text[i]);
                out.Fill('0', pad);
                for (size_t i = signLen; i < text.size(); ++i)
                    out.Put(text[i]);
                continue;
            }
            out.Fill(' ', pad);
        }
        for (C c : text)
            out.Put(c);
        if (pad > 0 && left)
            out.Fill(' ', pad);
    }
    buffer[out.n] = 0;
    return static_cast<int>(out.n);
}

// lstrcpyn: at most n - 1 characters and always a terminator.
template <class C>
C* CopyN(C* d, const C* s, int n) {
    if (!d || !s || n <= 0)
        return n == 0 ? d : nullptr;
    int i = 0;
    for (; i < n - 1 && s[i]; ++i)
        d[i] = s[i];
    d[i] = 0;
    return d;
}

int CaseFold(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace
}  // namespace wp

using namespace wp;

extern "C" {

int WINAPI wvsprintfA(LPSTR buf, LPCSTR fmt, __builtin_va_list ap) {
    if (!buf || !fmt)
        return -1;
    return Format<char>(buf, fmt, ap);
}

int WINAPIV wsprintfA(LPSTR buf, LPCSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = wvsprintfA(buf, fmt, ap);
    va_end(ap);
    return r;
}

int WINAPI wvsprintfW(LPWSTR buf, LPCWSTR fmt, __builtin_va_list ap) {
    if (!buf || !fmt)
        return -1;
    return Format<char16_t>(buf, fmt, ap);
}

int WINAPIV wsprintfW(LPWSTR buf, LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = wvsprintfW(buf, fmt, ap);
    va_end(ap);
    return r;
}

int WINAPI lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }
int WINAPI lstrlenW(LPCWSTR s) { return s ? static_cast<int>(Len(s)) : 0; }

LPSTR WINAPI lstrcpyA(LPSTR d, LPCSTR s) {
    if (!d || !s)
        return nullptr;
    return static_cast<LPSTR>(std::memmove(d, s, std::strlen(s) + 1));
}

LPWSTR WINAPI lstrcpyW(LPWSTR d, LPCWSTR s) {
    if (!d || !s)
        return nullptr;
    return static_cast<LPWSTR>(std::memmove(d, s, (Len(s) + 1) * sizeof(WCHAR)));
}

LPSTR WINAPI lstrcpynA(LPSTR d, LPCSTR s, int n) { return CopyN(d, s, n); }
LPWSTR WINAPI lstrcpynW(LPWSTR d, LPCWSTR s, int n) { return CopyN(d, s, n); }

LPSTR WINAPI lstrcatA(LPSTR d, LPCSTR s) {
    if (!d || !s)
        return nullptr;
    std::memmove(d + std::strlen(d), s, std::strlen(s) + 1);
    return d;
}

LPWSTR WINAPI lstrcatW(LPWSTR d, LPCWSTR s) {
    if (!d || !s)
        return nullptr;
    std::memmove(d + Len(d), s, (Len(s) + 1) * sizeof(WCHAR));
    return d;
}

// Windows compares with its word sort; for the text this system handles the code-point order
// with a null string sorting first is what callers rely on.
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
    if (!a || !b)
        return a == b ? 0 : a ? 1 : -1;
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return a == b ? 0 : a ? 1 : -1;
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b)
        return a == b ? 0 : a ? 1 : -1;
    for (;; ++a, ++b) {
        int x = CaseFold(static_cast<unsigned char>(*a)), y = CaseFold(static_cast<unsigned char>(*b));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return a == b ? 0 : a ? 1 : -1;
    for (;; ++a, ++b) {
        int x = *a < 128 ? CaseFold(*a) : *a, y = *b < 128 ? CaseFold(*b) : *b;
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

}  // extern "C"
