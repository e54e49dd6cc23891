// Files and folders on Windows paths, mapped into the machine folder.
//
// "C:\x" is $WP_MACHINE/drive_c/x (likewise for other letters, whose folders a test creates);
// "Z:\x" is the host's own /x, so that modules and files outside the machine folder still have a
// Windows path. Existing components are found case-insensitively, trailing dots and spaces are
// dropped as Windows drops them, and ANSI names are stored as UTF-8.
// Large files (recordings pass 4 GB) need the 64-bit file interfaces of the 32-bit C library.
#define _FILE_OFFSET_BITS 64
#include "kinternal.h"

#include <sim/machine.h>
#include <wp/devices.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_DIR_NOT_ROOT
#define ERROR_DIR_NOT_ROOT 144L
#endif

namespace wp {

namespace {

constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

std::mutex g_cwdLock;
std::string g_cwd;  // Windows form, no trailing backslash except at a root ("C:\")

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> SplitComponents(const std::string& p) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Lexical resolution of "." and ".."; trailing dots and spaces go, except for "." and "..".
void Normalize(std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (std::string c : parts) {
        if (c == ".")
            continue;
        if (c == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        while (!c.empty() && (c.back() == '.' || c.back() == ' '))
            c.pop_back();
        if (!c.empty())
            out.push_back(c);
    }
    parts.swap(out);
}

std::string CurrentDirLocked() {
    if (g_cwd.empty()) {
        char buf[4096];
        std::string host = getcwd(buf, sizeof buf) ? buf : "/";
        g_cwd = UnmapPath(host);
    }
    return g_cwd;
}

}  // namespace

// The full Windows form of a path (drive, backslashes, no "." or ".."). Empty when malformed.
std::string FullWindowsPath(const std::string& utf8) {
    std::string p = utf8;
    if (p.compare(0, 4, "\\\\?\\") == 0 || p.compare(0, 4, "\\\\.\\") == 0)
        p = p.substr(4);
    std::string cwd;
    {
        std::lock_guard<std::mutex> lk(g_cwdLock);
        cwd = CurrentDirLocked();
    }
    char drive;
    std::string rest;
    bool hasDrive = p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
    if (hasDrive) {
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        rest = p.substr(2);
        if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
            // "C:x" is relative to the current directory when it is on that drive.
            rest = (std::toupper(static_cast<unsigned char>(cwd[0])) == drive ? cwd.substr(2) + "\\" : "\\") + rest;
        }
    } else if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
        if (p.size() > 1 && (p[1] == '\\' || p[1] == '/'))
            return {};  // UNC shares are not part of this machine
        drive = cwd[0];
        rest = p;
    } else {
        drive = cwd[0];
        rest = cwd.substr(2) + "\\" + p;
    }
    std::vector<std::string> parts = SplitComponents(rest);
    Normalize(parts);
    std::string out(1, drive);
    out += ":\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '\\';
        out += parts[i];
    }
    return out;
}

std::string MapWindowsPathUtf8(const std::string& utf8) {
    std::string full = FullWindowsPath(utf8);
    if (full.empty())
        return {};
    char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(full[0])));
    std::string base;
    if (drive == 'z') {
        base = "";
    } else {
        base = MachineRoot() + "/drive_" + std::string(1, drive);
        if (drive == 'c')
            mkdir(base.c_str(), 0755);
    }
    std::vector<std::string> parts = SplitComponents(full.substr(2));
    std::string cur = base;
    bool exists = true;
    for (const std::string& c : parts) {
        std::string next = cur + "/" + c;
        if (exists) {
            struct stat st;
            if (lstat(next.c_str(), &st) != 0) {
                // Windows names are case-insensitive: look for the component in another case.
                DIR* d = opendir(cur.empty() ? "/" : cur.c_str());
                bool found = false;
                if (d) {
                    std::string want = Lower(c);
                    while (dirent* e = readdir(d)) {
                        if (Lower(e->d_name) == want) {
                            next = cur + "/" + e->d_name;
                            found = true;
                            break;
                        }
                    }
                    closedir(d);
                }
                exists = found;
            }
        }
        cur = next;
    }
    return cur.empty() ? "/" : cur;
}

std::string MapPath(const char* windows_path) {
    if (!windows_path)
        return {};
    return MapWindowsPathUtf8(AnsiToUtf8(windows_path));
}

std::string UnmapPath(const std::string& linux_path) {
    // The machine folder may be named through a link; its resolved name counts as well.
    std::string machine = MachineRoot();
    char resolved[4096];
    std::string roots[2] = {machine, realpath(machine.c_str(), resolved) ? std::string(resolved) : machine};
    for (const std::string& m : roots) {
        std::string root = m + "/drive_";
        if (linux_path.compare(0, root.size(), root) != 0 || linux_path.size() <= root.size() ||
            !(linux_path.size() == root.size() + 1 || linux_path[root.size() + 1] == '/'))
            continue;
        std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(linux_path[root.size()]))));
        out += ":";
        std::string rest = linux_path.substr(root.size() + 1);
        if (rest.empty())
            rest = "/";
        for (char& c : rest)
            if (c == '/')
                c = '\\';
        return out + rest;
    }
    std::string out = "Z:" + linux_path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    if (out.size() > 3 && out.back() == '\\')
        out.pop_back();
    return out;
}

DWORD ErrnoToWin(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

namespace {

// A missing file whose folder is missing too is ERROR_PATH_NOT_FOUND, as on Windows.
DWORD MissingError(const std::string& host) {
    size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos || slash == 0 ? "/" : host.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

DWORD LastErrno(const std::string& host) {
    int e = errno;
    if (e == ENOENT)
        return MissingError(host);
    return ErrnoToWin(e);
}

// Share modes are enforced between the opens of this process.
struct OpenRecord {
    DWORD access;
    DWORD share;
};
std::mutex g_shareLock;
std::multimap<std::pair<dev_t, ino_t>, OpenRecord*> g_opens;

bool Reads(DWORD a) { return a & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA); }
bool Writes(DWORD a) { return a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA); }
bool Deletes(DWORD a) { return a & (DELETE | GENERIC_ALL); }

bool ShareCompatibleLocked(std::pair<dev_t, ino_t> id, DWORD access, DWORD share) {
    auto range = g_opens.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        const OpenRecord& o = *it->second;
        if ((Reads(access) && !(o.share & FILE_SHARE_READ)) || (Writes(access) && !(o.share & FILE_SHARE_WRITE)) ||
            (Deletes(access) && !(o.share & FILE_SHARE_DELETE)))
            return false;
        if ((Reads(o.access) && !(share & FILE_SHARE_READ)) || (Writes(o.access) && !(share & FILE_SHARE_WRITE)) ||
            (Deletes(o.access) && !(share & FILE_SHARE_DELETE)))
            return false;
    }
    return true;
}

class FileObject : public KObject {
public:
    FileObject() : KObject(KType::File) {}
    ~FileObject() override {
        if (registered) {
            std::lock_guard<std::mutex> lk(g_shareLock);
            auto range = g_opens.equal_range(id);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == &rec) {
                    g_opens.erase(it);
                    break;
                }
            }
        }
        if (deleteOnClose)
            unlink(host.c_str());
        if (fd >= 0 && ownsFd)
            close(fd);
    }
    int fd = -1;
    bool ownsFd = true;
    bool registered = false;
    bool deleteOnClose = false;
    bool isConsole = false;
    std::pair<dev_t, ino_t> id{};
    OpenRecord rec{};
    std::string host;
    char drive = 0;      // of the Windows path it was opened by
    std::mutex posLock;  // ReadFile/WriteFile/SetFilePointer keep the position consistent
};

int64_t StatTime(const timespec& ts) {
    return kUnixEpochTicks + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

void ToFt(int64_t v, FILETIME* ft) {
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v));
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
}

DWORD AttributesOf(const struct stat& st, const std::string& name) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else
        a |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    (void)name;
    return a;
}

Ref<FileObject> FileOf(HANDLE h) { return ReferenceHandle<FileObject>(h, KType::File); }

std::vector<HANDLE (*)(const char*, DWORD, DWORD, DWORD)>& DeviceOpeners() {
    static auto* v = new std::vector<HANDLE (*)(const char*, DWORD, DWORD, DWORD)>;
    return *v;
}

struct FindObject : KObject {
    FindObject() : KObject(KType::FindFile) {}
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Windows wildcard match, case-insensitive ('*' any run, '?' one character).
bool WildMatch(const char* pat, const char* s) {
    if (!*pat)
        return !*s;
    if (*pat == '*')
        return WildMatch(pat + 1, s) || (*s && WildMatch(pat, s + 1));
    if (!*s)
        return false;
    char a = static_cast<char>(std::tolower(static_cast<unsigned char>(*pat)));
    char b = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    if (*pat != '?' && a != b)
        return false;
    return WildMatch(pat + 1, s + 1);
}

bool FillFind(const std::string& dirHost, const std::string& name, WIN32_FIND_DATAA* fd) {
    struct stat st;
    std::string full = name == "." ? dirHost : name == ".." ? dirHost + "/.." : dirHost + "/" + name;
    if (stat(full.c_str(), &st) != 0)
        return false;
    std::memset(fd, 0, sizeof *fd);
    fd->dwFileAttributes = AttributesOf(st, name);
    ToFt(StatTime(st.st_ctim), &fd->ftCreationTime);
    ToFt(StatTime(st.st_atim), &fd->ftLastAccessTime);
    ToFt(StatTime(st.st_mtim), &fd->ftLastWriteTime);
    if (!S_ISDIR(st.st_mode)) {
        fd->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        fd->nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    std::string ansi = Utf8ToAnsi(name);
    if (ansi.size() >= MAX_PATH)
        return false;
    std::memcpy(fd->cFileName, ansi.c_str(), ansi.size() + 1);
    return true;
}

DWORD CopyOut(const std::string& s, DWORD size, LPSTR buf) {
    if (!buf || size <= s.size())
        return static_cast<DWORD>(s.size() + 1);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return static_cast<DWORD>(s.size());
}

struct DiskOverride {
    bool hasFree = false;
    ULONGLONG freeBytes = 0;
    std::string fileSystem;
    bool hasLimit = false;
    LONGLONG room = 0;  // what files on the root may still grow by; deletions can take it past the limit
};
std::mutex g_diskLock;
std::map<char, DiskOverride> g_disk;

DiskOverride* LimitedLocked(char drive) {
    auto it = g_disk.find(drive);
    return it != g_disk.end() && it->second.hasLimit ? &it->second : nullptr;
}

// The drive letter of a Windows path, or 0 when malformed.
char DriveOf(LPCSTR path) {
    std::string full = path ? FullWindowsPath(AnsiToUtf8(path)) : std::string();
    return full.empty() ? 0 : full[0];
}

// Space back on a limited root from files that became `bytes` shorter or went (negative: taken).
void GiveBack(char drive, LONGLONG bytes) {
    if (!drive || bytes == 0)
        return;
    std::lock_guard<std::mutex> lk(g_diskLock);
    if (DiskOverride* d = LimitedLocked(drive))
        d->room += bytes;
}

// FAT file systems keep a file's length in 32 bits: no file on such a root grows past 4 GiB - 1.
const LONGLONG kFatFileMax = 0xFFFFFFFFll;
bool FatLocked(char drive) {
    auto it = g_disk.find(drive);
    return it != g_disk.end() && it->second.fileSystem.compare(0, 3, "FAT") == 0;
}

// A file on a limited root growing from `size` to `end`: false when the root has no room for it.
// The caller holds g_diskLock from this check until it has charged what the file grew by.
bool FitsLocked(const DiskOverride* d, LONGLONG size, LONGLONG end) { return end <= size || end - size <= d->room; }

LONGLONG FileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<LONGLONG>(st.st_size) : 0;
}

// The drive letter of a root such as "C:\" (also "C:" and "c:/"), or 0.
char RootDrive(LPCSTR root) {
    if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':')
        return 0;
    if (root[2] && !((root[2] == '\\' || root[2] == '/') && root[3] == 0))
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
}

// ReadFile and WriteFile: at the file position, or at the OVERLAPPED offset (completed at once,
// its event set). A read stops at the end of the file; a console read at what is there.
BOOL Transfer(HANDLE hFile, void* buf, DWORD n, LPDWORD lpDone, LPOVERLAPPED ov, bool writing) {
    if (lpDone)
        *lpDone = 0;
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    if (!(writing ? Writes(f->rec.access) : Reads(f->rec.access)) && !f->isConsole)
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (!buf && n)
        return Fail(ERROR_NOACCESS, FALSE);
    size_t done = 0;
    std::lock_guard<std::mutex> lk(f->posLock);
    off_t at = ov ? static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset) : -1;
    char* p = static_cast<char*>(buf);
    // On a root with a write limit the check, the write and its charge happen under one lock.
    std::unique_lock<std::mutex> disk;
    DiskOverride* limited = nullptr;
    LONGLONG sizeBefore = 0;
    if (writing && f->drive) {
        disk = std::unique_lock<std::mutex>(g_diskLock);
        limited = LimitedLocked(f->drive);
        const bool fat = FatLocked(f->drive);
        if (limited || fat) {
            sizeBefore = FileSize(f->fd);
            LONGLONG start = at >= 0 ? static_cast<LONGLONG>(at) : static_cast<LONGLONG>(lseek(f->fd, 0, SEEK_CUR));
            if ((fat && start + LONGLONG(n) > kFatFileMax) || (limited && !FitsLocked(limited, sizeBefore, start + n)))
                return Fail(ERROR_DISK_FULL, FALSE);
        }
        if (!limited)
            disk.unlock();
    }
    auto charge = [&] {
        if (limited)
            limited->room -= FileSize(f->fd) - sizeBefore;
    };
    while (done < n) {
        ssize_t r;
        if (writing)
            r = at >= 0 ? pwrite(f->fd, p + done, n - done, at + done) : write(f->fd, p + done, n - done);
        else
            r = at >= 0 ? pread(f->fd, p + done, n - done, at + done) : read(f->fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            charge();
            if (lpDone)
                *lpDone = static_cast<DWORD>(done);
            return Fail(e == EISDIR ? (DWORD)ERROR_INVALID_FUNCTION : ErrnoToWin(e), FALSE);
        }
        if (r == 0 && !writing)
            break;
        done += static_cast<size_t>(r);
        if (f->isConsole && !writing)
            break;
    }
    charge();
    if (lpDone)
        *lpDone = static_cast<DWORD>(done);
    if (ov) {
        ov->Internal = 0;
        ov->InternalHigh = done;
        if (ov->hEvent)
            SetEvent(ov->hEvent);
    }
    return TRUE;
}

}  // namespace

void RegisterDeviceOpener(HANDLE (*opener)(const char* name, DWORD access, DWORD share, DWORD flags)) {
    DeviceOpeners().push_back(opener);
}

}  // namespace wp

using namespace wp;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName || !*lpFileName)
        return Fail(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (std::strncmp(lpFileName, "\\\\.\\", 4) == 0) {
        // Devices are served by the components that own them (the kernel side).
        for (auto opener : DeviceOpeners()) {
            HANDLE h = opener(lpFileName + 4, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
            if (h && h != INVALID_HANDLE_VALUE)
                return h;
        }
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::string host = MapPath(lpFileName);
    if (host.empty())
        return Fail(ERROR_BAD_PATHNAME, INVALID_HANDLE_VALUE);
    bool rd = Reads(dwDesiredAccess), wr = Writes(dwDesiredAccess);
    if (dwCreationDisposition == TRUNCATE_EXISTING && !wr)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    struct stat st;
    bool existed = stat(host.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || dwCreationDisposition == CREATE_NEW ||
            dwCreationDisposition == CREATE_ALWAYS)
            return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    if (existed && dwCreationDisposition == CREATE_NEW)
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    if (!existed && (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING))
        return Fail(MissingError(host), INVALID_HANDLE_VALUE);

    int flags = O_CLOEXEC | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    if (existed && S_ISDIR(st.st_mode))
        flags = O_CLOEXEC | O_RDONLY | O_DIRECTORY;
    else if (dwCreationDisposition == CREATE_NEW)
        flags |= O_CREAT | O_EXCL;
    else if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
        flags |= O_CREAT;
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;

    auto* f = new FileObject;
    Ref<FileObject> ref = Ref<FileObject>::Adopt(f);
    f->host = host;
    f->drive = DriveOf(lpFileName);
    f->rec.access = dwDesiredAccess;
    f->rec.share = dwShareMode;
    {
        // The share check and the open happen together so two opens cannot both pass.
        std::lock_guard<std::mutex> lk(g_shareLock);
        if (existed && !ShareCompatibleLocked({st.st_dev, st.st_ino}, dwDesiredAccess, dwShareMode))
            return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
        f->fd = open(host.c_str(), flags, mode);
        if (f->fd < 0)
            return Fail(errno == EEXIST ? (DWORD)ERROR_FILE_EXISTS : LastErrno(host), INVALID_HANDLE_VALUE);
        struct stat now;
        fstat(f->fd, &now);
        f->id = {now.st_dev, now.st_ino};
        if (!existed || ShareCompatibleLocked(f->id, dwDesiredAccess, dwShareMode)) {
            g_opens.emplace(f->id, &f->rec);
            f->registered = true;
        } else {
            return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
        }
    }
    if ((existed && dwCreationDisposition == CREATE_ALWAYS) || dwCreationDisposition == TRUNCATE_EXISTING) {
        LONGLONG before = FileSize(f->fd);
        if (ftruncate(f->fd, 0) != 0)
            return Fail(LastErrno(host), INVALID_HANDLE_VALUE);
        GiveBack(f->drive, before);
    }
    f->deleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    HANDLE h = InsertHandle(f);
    bool reportExisted = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (IsDevicePath(lpFileName))
        return OpenDevice(lpFileName, a);
    return CreateFileA(Utf8ToAnsi(Utf16ToUtf8(lpFileName)).c_str(), a, s, sa, d, f, t);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead, LPOVERLAPPED ov) {
    return Transfer(hFile, lpBuffer, n, lpRead, ov, false);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten, LPOVERLAPPED ov) {
    return Transfer(hFile, const_cast<LPVOID>(lpBuffer), n, lpWritten, ov, true);
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER dist, PLARGE_INTEGER lpNew, DWORD method) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    if (method > FILE_END)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> lk(f->posLock);
    off64_t base = 0;
    if (method == FILE_CURRENT)
        base = lseek64(f->fd, 0, SEEK_CUR);
    else if (method == FILE_END) {
        struct stat64 st;
        fstat64(f->fd, &st);
        base = st.st_size;
    }
    if (base < 0)
        return Fail(ERROR_INVALID_FUNCTION, FALSE);
    off64_t target = base + dist.QuadPart;
    if (target < 0)
        return Fail(ERROR_NEGATIVE_SEEK, FALSE);
    if (lseek64(f->fd, target, SEEK_SET) < 0)
        return Fail(ErrnoToWin(errno), FALSE);
    if (lpNew)
        lpNew->QuadPart = target;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    LARGE_INTEGER d, n;
    if (lpDistanceToMoveHigh) {
        d.LowPart = static_cast<ULONG>(lDistanceToMove);
        d.HighPart = *lpDistanceToMoveHigh;
    } else {
        d.QuadPart = lDistanceToMove;
    }
    if (!SetFilePointerEx(hFile, d, &n, dwMoveMethod))
        return INVALID_SET_FILE_POINTER;
    if (!lpDistanceToMoveHigh && n.QuadPart > 0xFFFFFFFELL) {
        // Without the high word the position must fit 32 bits; Windows refuses and stays put.
        LARGE_INTEGER back;
        back.QuadPart = n.QuadPart - d.QuadPart;
        SetFilePointerEx(hFile, back, nullptr, FILE_BEGIN);
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = n.HighPart;
    SetLastError(NO_ERROR);
    return n.LowPart;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    if (!Writes(f->rec.access))
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    std::lock_guard<std::mutex> lk(f->posLock);
    off64_t pos = lseek64(f->fd, 0, SEEK_CUR);
    if (pos < 0)
        return Fail(ErrnoToWin(errno), FALSE);
    std::lock_guard<std::mutex> disk(g_diskLock);
    DiskOverride* limited = f->drive ? LimitedLocked(f->drive) : nullptr;
    LONGLONG before = FileSize(f->fd);
    if (limited && !FitsLocked(limited, before, pos))
        return Fail(ERROR_DISK_FULL, FALSE);
    if (ftruncate64(f->fd, pos) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    if (limited)
        limited->room -= static_cast<LONGLONG>(pos) - before;
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    if (!lpFileSize)
        return Fail(ERROR_NOACCESS, FALSE);
    struct stat64 st;
    if (fstat64(f->fd, &st) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(hFile, &s))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(s.HighPart);
    SetLastError(NO_ERROR);
    return s.LowPart;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FILE_TYPE_UNKNOWN;
    return f->isConsole ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME c, LPFILETIME a, LPFILETIME w) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    struct stat st;
    if (fstat(f->fd, &st) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    if (c)
        ToFt(StatTime(st.st_ctim), c);
    if (a)
        ToFt(StatTime(st.st_atim), a);
    if (w)
        ToFt(StatTime(st.st_mtim), w);
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION info) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    if (!info)
        return Fail(ERROR_NOACCESS, FALSE);
    struct stat64 st;
    if (fstat64(f->fd, &st) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    std::memset(info, 0, sizeof *info);
    struct stat s32;
    fstat(f->fd, &s32);
    info->dwFileAttributes = AttributesOf(s32, "");
    ToFt(StatTime(s32.st_ctim), &info->ftCreationTime);
    ToFt(StatTime(s32.st_atim), &info->ftLastAccessTime);
    ToFt(StatTime(s32.st_mtim), &info->ftLastWriteTime);
    info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    info->nFileSizeLow = static_cast<DWORD>(st.st_size);
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
    info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    Ref<FileObject> f = FileOf(hFile);
    if (!f)
        return FALSE;
    if (!f->isConsole && !Writes(f->rec.access))
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (!f->isConsole && fsync(f->fd) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED ov, LPDWORD lpDone, BOOL bWait) {
    if (!ov)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (ov->Internal == STATUS_PENDING) {
        if (!bWait)
            return Fail(ERROR_IO_INCOMPLETE, FALSE);
        // Without an event the file handle is the object that signals the end, as on Windows.
        if (WaitForSingleObject(ov->hEvent ? ov->hEvent : hFile, INFINITE) == WAIT_FAILED)
            return FALSE;
    }
    if (lpDone)
        *lpDone = static_cast<DWORD>(ov->InternalHigh);
    if (ov->Internal != 0) {
        // The status is an NTSTATUS; the common ones have Windows error equivalents.
        DWORD st = static_cast<DWORD>(ov->Internal);
        DWORD e = st == 0xC0000120   ? (DWORD)ERROR_OPERATION_ABORTED
                  : st == 0xC0000011 ? (DWORD)ERROR_HANDLE_EOF
                  : st == 0x80000005 ? (DWORD)ERROR_MORE_DATA
                  : st == 0xC0000023 ? (DWORD)ERROR_INSUFFICIENT_BUFFER
                  : st == 0xC0000010 ? (DWORD)ERROR_INVALID_FUNCTION
                                     : (DWORD)ERROR_GEN_FAILURE;
        return Fail(e, FALSE);
    }
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    Ref<KObject> o = ReferenceHandleObject(hFile, KType::Any);
    if (!o)
        return FALSE;
    // Requests on files complete before their call returns; those this thread left with a device
    // opened for overlapped I/O (a pin) are cancelled there, and end as ERROR_OPERATION_ABORTED
    // once the driver gives them back.
    if (o->Type() == kDeviceFileType && static_cast<DeviceFile*>(o.get())->overlapped)
        static_cast<DeviceFile*>(o.get())->Cancel(true, nullptr);
    return TRUE;
}

// As CancelIo, for the requests of every thread, or the one of `lpOverlapped`.
BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    Ref<KObject> o = ReferenceHandleObject(hFile, KType::Any);
    if (!o)
        return FALSE;
    size_t asked = 0;
    if (o->Type() == kDeviceFileType && static_cast<DeviceFile*>(o.get())->overlapped)
        asked = static_cast<DeviceFile*>(o.get())->Cancel(false, lpOverlapped);
    return asked ? TRUE : Fail(ERROR_NOT_FOUND, FALSE);
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    static HANDLE handles[3];
    static std::mutex lock;
    int which = nStdHandle == STD_INPUT_HANDLE    ? 0
                : nStdHandle == STD_OUTPUT_HANDLE ? 1
                : nStdHandle == STD_ERROR_HANDLE  ? 2
                                                  : -1;
    if (which < 0)
        return Fail(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
    std::lock_guard<std::mutex> lk(lock);
    if (!handles[which]) {
        auto* f = new FileObject;
        f->fd = which;
        f->ownsFd = false;
        f->isConsole = true;
        f->rec.access = which == 0 ? GENERIC_READ : GENERIC_WRITE;
        handles[which] = InsertHandle(f);
        f->Release();
    }
    return handles[which];
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string host = MapPath(lpFileName);
    struct stat st;
    if (host.empty() || stat(host.c_str(), &st) != 0)
        return Fail(host.empty() ? (DWORD)ERROR_BAD_PATHNAME : MissingError(host), FALSE);
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    {
        std::lock_guard<std::mutex> lk(g_shareLock);
        if (!ShareCompatibleLocked({st.st_dev, st.st_ino}, DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
            return Fail(ERROR_SHARING_VIOLATION, FALSE);
    }
    if (unlink(host.c_str()) != 0)
        return Fail(LastErrno(host), FALSE);
    GiveBack(DriveOf(lpFileName), static_cast<LONGLONG>(st.st_size));
    return TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL bFailIfExists) {
    if (!from || !to)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string src = MapPath(from), dst = MapPath(to);
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Fail(LastErrno(src), FALSE);
    struct stat st;
    fstat(in, &st);
    if (S_ISDIR(st.st_mode)) {
        close(in);
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // On a limited root the copy's growth (the copy less the file it replaces) is taken before
    // it starts; a failed copy, which leaves neither file, gives the copy's size back.
    char dstDrive = DriveOf(to);
    struct stat old;
    LONGLONG reserved = static_cast<LONGLONG>(st.st_size) - (stat(dst.c_str(), &old) == 0 ? old.st_size : 0);
    {
        std::lock_guard<std::mutex> lk(g_diskLock);
        DiskOverride* limited = dstDrive ? LimitedLocked(dstDrive) : nullptr;
        if (!limited) {
            dstDrive = 0;
        } else if (!FitsLocked(limited, 0, reserved)) {
            close(in);
            return Fail(ERROR_DISK_FULL, FALSE);
        } else {
            limited->room -= reserved;
        }
    }
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (bFailIfExists ? O_EXCL : 0), 0644);
    if (out < 0) {
        DWORD e = errno == EEXIST ? (DWORD)ERROR_FILE_EXISTS : LastErrno(dst);
        close(in);
        GiveBack(dstDrive, reserved);
        return Fail(e, FALSE);
    }
    char buf[65536];
    ssize_t r;
    bool ok = true;
    while ((r = read(in, buf, sizeof buf)) > 0) {
        if (write(out, buf, static_cast<size_t>(r)) != r) {
            ok = false;
            break;
        }
    }
    DWORD e = ErrnoToWin(errno);
    close(in);
    if (close(out) != 0)
        ok = false;
    if (!ok || r < 0) {
        unlink(dst.c_str());
        GiveBack(dstDrive, static_cast<LONGLONG>(st.st_size));
        return Fail(e, FALSE);
    }
    return TRUE;
}

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD dwFlags) {
    if (!from)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string src = MapPath(from);
    struct stat st;
    if (stat(src.c_str(), &st) != 0)
        return Fail(MissingError(src), FALSE);
    if (!to)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);  // delayed deletion at reboot is not offered
    std::string dst = MapPath(to);
    struct stat dt;
    if (stat(dst.c_str(), &dt) == 0 && !(st.st_dev == dt.st_dev && st.st_ino == dt.st_ino)) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dt.st_mode) || S_ISDIR(st.st_mode))
            return Fail(ERROR_ALREADY_EXISTS, FALSE);
    }
    if (rename(src.c_str(), dst.c_str()) == 0)
        return TRUE;
    if (errno == EXDEV && !S_ISDIR(st.st_mode)) {
        if (!CopyFileA(from, to, FALSE))
            return FALSE;
        unlink(src.c_str());
        return TRUE;
    }
    return Fail(LastErrno(dst), FALSE);
}

BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string host = MapPath(lpPathName);
    if (host.empty())
        return Fail(ERROR_BAD_PATHNAME, FALSE);
    if (mkdir(host.c_str(), 0755) != 0)
        return Fail(errno == ENOENT ? (DWORD)ERROR_PATH_NOT_FOUND : ErrnoToWin(errno), FALSE);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string host = MapPath(lpPathName);
    if (rmdir(host.c_str()) != 0)
        return Fail(errno == ENOTDIR ? (DWORD)ERROR_DIRECTORY : LastErrno(host), FALSE);
    return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    std::string host = MapPath(lpFileName);
    struct stat st;
    if (host.empty() || stat(host.c_str(), &st) != 0)
        return Fail(host.empty() ? (DWORD)ERROR_BAD_PATHNAME : MissingError(host), INVALID_FILE_ATTRIBUTES);
    return AttributesOf(st, host);
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD attrs) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string host = MapPath(lpFileName);
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return Fail(MissingError(host), FALSE);
    mode_t m = st.st_mode & 07777;
    m = (attrs & FILE_ATTRIBUTE_READONLY) ? (m & ~0222) : (m | S_IWUSR);
    if (chmod(host.c_str(), m) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA data) {
    if (!lpFileName || !data)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    std::string full = FullWindowsPath(AnsiToUtf8(lpFileName));
    std::string raw = AnsiToUtf8(lpFileName);
    if (full.empty())
        return Fail(ERROR_BAD_PATHNAME, INVALID_HANDLE_VALUE);
    if (!raw.empty() && (raw.back() == '\\' || raw.back() == '/'))
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    size_t slash = full.find_last_of('\\');
    std::string dirWin = full.substr(0, slash + 1);
    std::string pattern = full.substr(slash + 1);
    if (pattern == "*.*")
        pattern = "*";
    std::string dirHost = MapWindowsPathUtf8(dirWin);
    DIR* d = opendir(dirHost.c_str());
    if (!d)
        return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    auto* f = new FindObject;
    Ref<FindObject> ref = Ref<FindObject>::Adopt(f);
    bool isRoot = dirWin.size() <= 3;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (isRoot && (n == "." || n == ".."))
            continue;
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        if (!WildMatch(pattern.c_str(), n.c_str()))
            continue;
        WIN32_FIND_DATAA fd;
        if (FillFind(dirHost, n, &fd))
            f->entries.push_back(fd);
    }
    if (f->entries.empty())
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    *data = f->entries[0];
    f->next = 1;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(f);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA data) {
    Ref<FindObject> f = ReferenceHandle<FindObject>(hFindFile, KType::FindFile);
    if (!f)
        return FALSE;
    if (!data)
        return Fail(ERROR_NOACCESS, FALSE);
    if (f->next >= f->entries.size())
        return Fail(ERROR_NO_MORE_FILES, FALSE);
    *data = f->entries[f->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    Ref<FindObject> f = ReferenceHandle<FindObject>(hFindFile, KType::FindFile);
    if (!f)
        return FALSE;
    return CloseHandle(hFindFile);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD n, LPSTR buf) {
    std::string cwd;
    {
        std::lock_guard<std::mutex> lk(g_cwdLock);
        cwd = CurrentDirLocked();
    }
    return CopyOut(Utf8ToAnsi(cwd), n, buf);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string full = FullWindowsPath(AnsiToUtf8(lpPathName));
    std::string host = MapWindowsPathUtf8(full);
    struct stat st;
    if (full.empty() || stat(host.c_str(), &st) != 0)
        return Fail(full.empty() ? (DWORD)ERROR_BAD_PATHNAME : MissingError(host), FALSE);
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY, FALSE);
    std::lock_guard<std::mutex> lk(g_cwdLock);
    g_cwd = full;
    return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD n, LPSTR buf, LPSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName)
        return Fail(ERROR_INVALID_NAME, (DWORD)0);
    std::string raw = AnsiToUtf8(lpFileName);
    std::string full = FullWindowsPath(raw);
    if (full.empty())
        return Fail(ERROR_BAD_PATHNAME, (DWORD)0);
    bool dirForm = (raw.back() == '\\' || raw.back() == '/') && full.size() > 3;
    if (dirForm)
        full += '\\';
    std::string ansi = Utf8ToAnsi(full);
    DWORD r = CopyOut(ansi, n, buf);
    if (lpFilePart && buf && r < n) {
        size_t slash = ansi.find_last_of('\\');
        *lpFilePart = slash + 1 < ansi.size() ? buf + slash + 1 : nullptr;
    }
    return r;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buf, UINT n) { return CopyOut("C:\\Windows", n, buf); }
UINT WINAPI GetSystemDirectoryA(LPSTR buf, UINT n) { return CopyOut("C:\\Windows\\System32", n, buf); }

DWORD WINAPI GetTempPathA(DWORD n, LPSTR buf) {
    static const char kTemp[] = "C:\\Users\\User\\AppData\\Local\\Temp\\";
    std::string host = MapPath(kTemp);
    std::string cur;
    for (const std::string& c : SplitComponents(host)) {
        cur += "/" + c;
        mkdir(cur.c_str(), 0755);
    }
    return CopyOut(kTemp, n, buf);
}

UINT WINAPI GetTempFileNameA(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR out) {
    if (!dir || !out)
        return Fail(ERROR_INVALID_PARAMETER, 0u);
    std::string pre = prefix ? std::string(prefix).substr(0, 3) : "";
    std::string base = dir;
    if (!base.empty() && base.back() != '\\')
        base += '\\';
    for (UINT u = unique ? unique : (GetTickCount() & 0xFFFF) | 1;; ++u) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%X.TMP", pre.c_str(), u & 0xFFFF);
        std::string path = base + name;
        if (path.size() >= MAX_PATH)
            return Fail(ERROR_BUFFER_OVERFLOW, 0u);
        if (unique) {
            std::strcpy(out, path.c_str());
            return unique;
        }
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::strcpy(out, path.c_str());
            return u & 0xFFFF;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return 0;
    }
}

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR dir, PULARGE_INTEGER avail, PULARGE_INTEGER total, PULARGE_INTEGER free) {
    std::string full = FullWindowsPath(AnsiToUtf8(dir ? dir : "\\"));
    std::string host = MapWindowsPathUtf8(full);
    struct stat st;
    if (full.empty() || stat(host.c_str(), &st) != 0)
        return Fail(full.empty() ? (DWORD)ERROR_BAD_PATHNAME : (DWORD)ERROR_PATH_NOT_FOUND, FALSE);
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY, FALSE);
    struct statvfs vfs;
    if (statvfs(host.c_str(), &vfs) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    ULONGLONG freeBytes = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    ULONGLONG totalBytes = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    {
        std::lock_guard<std::mutex> lk(g_diskLock);
        auto it = g_disk.find(full[0]);
        if (it != g_disk.end() && it->second.hasFree) {
            freeBytes = it->second.freeBytes;
            totalBytes = std::max(totalBytes, freeBytes);
        }
        if (it != g_disk.end() && it->second.hasLimit) {
            ULONGLONG room = it->second.room > 0 ? static_cast<ULONGLONG>(it->second.room) : 0;
            freeBytes = it->second.hasFree ? std::min(freeBytes, room) : room;
            totalBytes = std::max(totalBytes, freeBytes);
        }
    }
    if (avail)
        avail->QuadPart = freeBytes;
    if (total)
        total->QuadPart = totalBytes;
    if (free)
        free->QuadPart = freeBytes;
    return TRUE;
}

BOOL WINAPI GetVolumeInformationA(LPCSTR root, LPSTR volName, DWORD volSize, LPDWORD serial, LPDWORD maxComp,
                                  LPDWORD fsFlags, LPSTR fsName, DWORD fsSize) {
    char drive = root ? RootDrive(root) : 'C';
    if (!drive) {
        std::string host = MapPath(root);
        struct stat st;
        if (host.empty() || stat(host.c_str(), &st) != 0)
            return Fail(host.empty() ? (DWORD)ERROR_BAD_PATHNAME : MissingError(host), FALSE);
        return Fail(ERROR_DIR_NOT_ROOT, FALSE);
    }
    char rootPath[4] = {drive, ':', '\\', 0};
    std::string host = MapPath(rootPath);
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(ERROR_PATH_NOT_FOUND, FALSE);
    std::string fs = "NTFS";
    {
        std::lock_guard<std::mutex> lk(g_diskLock);
        auto it = g_disk.find(drive);
        if (it != g_disk.end() && !it->second.fileSystem.empty())
            fs = it->second.fileSystem;
    }
    std::string label = drive == 'C' ? "System" : "";
    if ((volName && volSize <= label.size()) || (fsName && fsSize <= fs.size()))
        return Fail(ERROR_BAD_LENGTH, FALSE);
    if (volName)
        std::memcpy(volName, label.c_str(), label.size() + 1);
    if (fsName)
        std::memcpy(fsName, fs.c_str(), fs.size() + 1);
    if (serial)
        *serial = 0x1D2C0000u | static_cast<DWORD>(drive);
    if (maxComp)
        *maxComp = 255;
    if (fsFlags)
        *fsFlags = fs == "NTFS" ? FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS |
                                      FILE_SUPPORTS_SPARSE_FILES
                                : FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    return TRUE;
}

UINT WINAPI GetDriveTypeA(LPCSTR root) {
    char drive = root ? RootDrive(root) : 'C';
    if (!drive)
        return DRIVE_NO_ROOT_DIR;
    char rootPath[4] = {drive, ':', '\\', 0};
    struct stat st;
    return stat(MapPath(rootPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

DWORD WINAPI GetLogicalDrives(void) {
    DWORD mask = 1u << ('Z' - 'A');
    for (char d = 'A'; d < 'Z'; ++d)
        if (GetDriveTypeA(std::string(1, d).append(":\\").c_str()) == DRIVE_FIXED)
            mask |= 1u << (d - 'A');
    return mask;
}

void WINAPI WpMachineSetDiskFree(LPCSTR root, ULONGLONG free_bytes) {
    char d = RootDrive(root);
    if (!d)
        return;
    std::lock_guard<std::mutex> lk(g_diskLock);
    g_disk[d].hasFree = free_bytes != ~0ull;
    g_disk[d].freeBytes = free_bytes;
}

void WINAPI WpMachineSetDiskLimit(LPCSTR root, ULONGLONG free_bytes) {
    char d = RootDrive(root);
    if (!d)
        return;
    std::lock_guard<std::mutex> lk(g_diskLock);
    g_disk[d].hasLimit = free_bytes != ~0ull;
    g_disk[d].room = free_bytes > static_cast<ULONGLONG>(LLONG_MAX) ? LLONG_MAX : static_cast<LONGLONG>(free_bytes);
}

void WINAPI WpMachineSetFileSystem(LPCSTR root, LPCSTR file_system) {
    char d = RootDrive(root);
    if (!d)
        return;
    std::lock_guard<std::mutex> lk(g_diskLock);
    g_disk[d].fileSystem = file_system ? file_system : "";
}

DWORD WINAPI WpMachineMapPath(LPCSTR windows_path, LPSTR buffer, DWORD size) {
    return CopyOut(MapPath(windows_path), size, buffer);
}

}  // extern "C"
