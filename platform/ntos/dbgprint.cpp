// DbgPrint: the printf formats plus the Windows extensions, into a log tests can read.
#include "ntos_internal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace wpk {
namespace {

std::mutex g_log_lock;
std::string& LogText() {
    static auto* s = new std::string;
    return *s;
}
int g_echo = -1;  // -1: decided by WP_KERNEL_LOG

void AppendUtf8(std::string& out, const char16_t* s, int len, int precision) {
    if (!s) {
        out += "(null)";
        return;
    }
    if (len < 0) {
        len = 0;
        while (s[len] && (precision < 0 || len < precision))
            ++len;
    }
    out += wp::Utf16ToUtf8(s, len);
}

}  // namespace

std::string Log() {
    std::lock_guard<std::mutex> lk(g_log_lock);
    return LogText();
}
void ClearLog() {
    std::lock_guard<std::mutex> lk(g_log_lock);
    LogText().clear();
}
void EchoLog(bool on) {
    std::lock_guard<std::mutex> lk(g_log_lock);
    g_echo = on ? 1 : 0;
}

// Formats one DbgPrint call. Conversions are rebuilt as standard printf specifications with
// the argument taken at the width the Windows size prefix names.
std::string FormatKernel(const char* fmt, va_list ap) {
    std::string out;
    if (!fmt)
        return out;
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p && strchr("-+ #0", *p))
            spec += *p++;
        if (*p == '*') {
            spec += std::to_string(va_arg(ap, int));
            ++p;
        }
        while (*p >= '0' && *p <= '9')
            spec += *p++;
        int precision = -1;
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                precision = va_arg(ap, int);
                spec += std::to_string(precision);
                ++p;
            } else {
                precision = 0;
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + (*p - '0');
                    spec += *p++;
                }
            }
        }
        int size = 0;  // 0 int, 1 long, 2 64-bit, 3 short, 4 pointer-sized
        bool wide = false;
        if (strncmp(p, "I64", 3) == 0) {
            size = 2;
            p += 3;
        } else if (strncmp(p, "I32", 3) == 0) {
            size = 0;
            p += 3;
        } else if (*p == 'I') {
            size = 4;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = 2;
            p += 2;
        } else if (*p == 'l') {
            size = 1;
            wide = true;
            ++p;
        } else if (*p == 'h') {
            size = 3;
            ++p;
            if (*p == 'h')
                ++p;
        } else if (*p == 'w') {
            wide = true;
            ++p;
        } else if (*p == 'z') {
            size = 4;
            ++p;
        }
        char conv = *p;
        if (!conv) {
            out += start;
            break;
        }
        ++p;
        char buf[128];
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            std::string s = spec;
            if (size == 2) {
                s += "ll";
                s += conv;
                snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, long long));
            } else if (size == 1) {
                s += "l";
                s += conv;
                snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, long));
            } else if (size == 4) {
                s += "l";
                s += conv;
                snprintf(buf, sizeof buf, s.c_str(), (long)va_arg(ap, intptr_t));
            } else {
                s += conv;
                int v = va_arg(ap, int);
                if (size == 3)
                    v = (conv == 'd' || conv == 'i') ? (int)(short)v : (int)(unsigned short)v;
                snprintf(buf, sizeof buf, s.c_str(), v);
            }
            out += buf;
            break;
        }
        case 'c':
        case 'C': {
            int c = va_arg(ap, int);
            if (wide || conv == 'C') {
                char16_t w = (char16_t)c;
                AppendUtf8(out, &w, 1, -1);
            } else {
                out += (char)c;
            }
            break;
        }
        case 's':
        case 'S':
            if (wide || conv == 'S') {
                AppendUtf8(out, va_arg(ap, const char16_t*), -1, precision);
            } else {
                const char* s = va_arg(ap, const char*);
                if (!s)
                    s = "(null)";
                out += precision >= 0 ? std::string(s, strnlen(s, (size_t)precision)) : std::string(s);
            }
            break;
        case 'Z': {
            if (wide) {
                auto* u = va_arg(ap, const UNICODE_STRING*);
                if (u && u->Buffer)
                    AppendUtf8(out, u->Buffer, u->Length / 2, -1);
                else
                    out += "(null)";
            } else {
                auto* a = va_arg(ap, const ANSI_STRING*);
                if (a && a->Buffer)
                    out.append(a->Buffer, a->Length);
                else
                    out += "(null)";
            }
            break;
        }
        case 'p':
            // Pointers print as zero-padded upper-case hex of the pointer's width.
            snprintf(buf, sizeof buf, "%0*lX", (int)(2 * sizeof(void*)), (unsigned long)(uintptr_t)va_arg(ap, void*));
            out += buf;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            std::string s = spec + conv;
            snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, double));
            out += buf;
            break;
        }
        default:
            out.append(start, p);  // unknown: printed as written
            break;
        }
    }
    return out;
}

static void Append(const std::string& text) {
    std::lock_guard<std::mutex> lk(g_log_lock);
    LogText() += text;
    if (g_echo < 0)
        g_echo = getenv("WP_KERNEL_LOG") ? 1 : 0;
    if (g_echo)
        fputs(text.c_str(), stderr);
}

}  // namespace wpk

extern "C" ULONG NTAPI vDbgPrintEx(ULONG, ULONG, PCSTR Format, va_list ap) {
    wpk::Append(wpk::FormatKernel(Format, ap));
    return STATUS_SUCCESS;
}

extern "C" ULONG __cdecl DbgPrint(PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    ULONG r = vDbgPrintEx(0, 0, Format, ap);
    va_end(ap);
    return r;
}

extern "C" ULONG __cdecl DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    ULONG r = vDbgPrintEx(ComponentId, Level, Format, ap);
    va_end(ap);
    return r;
}
