// The registry calls over the shared store. Every call takes the process lock and the machine
// folder's file lock, brings the tree up to date with the file, works on it and, when it changed
// something, writes the file back before it returns.
#include "regstore.h"

#include <sim/registry.h>
#include <wp/kobject.h>

#include <cerrno>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace wpreg {
namespace {

ULONGLONG NowFileTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ((ULONGLONG)ts.tv_sec + 11644473600ull) * 10000000ull + (ULONGLONG)ts.tv_nsec / 100;
}

struct OpenKey {
    Root root;
    std::vector<std::string> path;  // components below the root
    REGSAM access;
};

class Store {
public:
    std::mutex mu;

    // Takes the file lock and brings the tree up to date; false when the store cannot be used.
    LONG Begin(bool write);
    // Writes the tree back when `dirty`, then drops the file lock.
    LONG End(bool dirty);
    // Makes the file's last replacement durable (under the file lock).
    LONG Flush();

    Key roots[(int)Root::Count];
    std::map<uintptr_t, OpenKey> handles;
    uintptr_t next_handle = 0x1000;
    int bad_lines = 0;

    // A call left by an exception may have changed the tree part way: the next call starts again
    // from the file.
    void Discard() { stale_ = true; }

    void ForgetLock() {
        if (lock_fd_ >= 0)
            close(lock_fd_);
        lock_fd_ = -1;
    }

private:
    void Reset();
    bool ReadFile(std::string& text, struct stat& st);
    LONG Lock(bool write);
    LONG Refresh();
    LONG Write();
    void Unlock() {
        if (lock_fd_ >= 0)
            flock(lock_fd_, LOCK_UN);
    }

    std::string dir_ = "\001";  // machine folder of the tree ("" = none: memory only; first use resets)
    int lock_fd_ = -1;
    bool have_file_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t size_ = 0;
    ULONGLONG generation_ = 0;
    bool damaged_ = false;  // the file on disk had unreadable lines: keep a copy before replacing it
    bool stale_ = false;    // the tree may differ from the file: reset and read it again
};

Store* g_store;

// A child made by fork() shares the parent's open lock file, and flock() would not keep the two
// apart: the child opens its own on its next call.
// The process lock is held across fork() so the child never inherits it mid-call.
void LockForFork() { g_store->mu.lock(); }
void UnlockInParent() { g_store->mu.unlock(); }
void ForgetLockInChild() {
    g_store->mu.unlock();
    g_store->ForgetLock();
}

Store& TheStore() {
    static Store* s = [] {
        g_store = new Store;  // never destroyed: registry calls may come from exit handlers
        pthread_atfork(LockForFork, UnlockInParent, ForgetLockInChild);
        return g_store;
    }();
    return *s;
}

// What every Windows machine has before anything is installed; programs open these keys
// without creating them (the screen-saver settings under Control Panel\Desktop, for one).
void AddDefaults(Key* roots) {
    struct Default {
        Root root;
        const char* path;
        const char* value;
        const char* text;
    };
    static const Default kDefaults[] = {
        {Root::CurrentUser, "Control Panel\\Desktop", "ScreenSaveActive", "1"},
        {Root::CurrentUser, "Software", nullptr, nullptr},
        {Root::LocalMachine, "Software\\Classes\\CLSID", nullptr, nullptr},
        {Root::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion", nullptr, nullptr},
        {Root::LocalMachine, "SYSTEM\\CurrentControlSet\\Control", nullptr, nullptr},
        {Root::Users, ".DEFAULT", nullptr, nullptr},
    };
    for (const auto& d : kDefaults) {
        Key* k = &roots[(int)d.root];
        std::string path = d.path;
        size_t start = 0;
        while (start < path.size()) {
            size_t end = path.find('\\', start);
            if (end == std::string::npos)
                end = path.size();
            k = k->FindOrAdd(path.substr(start, end - start));
            start = end + 1;
        }
        if (d.value) {
            Value& v = k->PutValue(d.value);
            v.type = REG_SZ;
            for (const char* c = d.text;; ++c) {
                v.data.push_back((BYTE)*c);
                v.data.push_back(0);
                if (!*c)
                    break;
            }
        }
    }
}

void Store::Reset() {
    for (auto& r : roots) {
        r.subkeys.clear();
        r.ClearValues();
    }
    // A machine folder without a registry file has a fresh machine's registry; it is written
    // with the first change.
    AddDefaults(roots);
    have_file_ = false;
    generation_ = 0;
    damaged_ = false;
    bad_lines = 0;
}

bool Store::ReadFile(std::string& text, struct stat& st) {
    std::string path = dir_ + "/registry.reg";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

LONG Store::Begin(bool write) {
    // Memory runs out as an error code, never an exception out of a call; the lock is let go.
    try {
        return Lock(write);
    } catch (...) {
        stale_ = true;
        Unlock();
        return ERROR_OUTOFMEMORY;
    }
}

LONG Store::Lock(bool write) {
    const char* env = getenv("WP_MACHINE");
    std::string dir = env ? env : "";
    if (dir != dir_) {
        if (lock_fd_ >= 0)
            close(lock_fd_);
        lock_fd_ = -1;
        dir_ = dir;
        Reset();
    }
    if (dir_.empty())
        return ERROR_SUCCESS;
    if (lock_fd_ < 0) {
        mkdir(dir_.c_str(), 0777);
        lock_fd_ = open((dir_ + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_fd_ < 0) {
            fprintf(stderr, "registry: cannot open %s/registry.lock: %s\n", dir_.c_str(), strerror(errno));
            return ERROR_CANTWRITE;
        }
    }
    while (flock(lock_fd_, write ? LOCK_EX : LOCK_SH) != 0)
        if (errno != EINTR) {
            fprintf(stderr, "registry: cannot lock %s/registry.lock: %s\n", dir_.c_str(), strerror(errno));
            return ERROR_CANTWRITE;
        }
    if (stale_) {
        Reset();
        stale_ = false;
    }
    return Refresh();
}

// Brings the tree up to date with the file, under the file lock.
LONG Store::Refresh() {
    struct stat st;
    if (stat((dir_ + "/registry.reg").c_str(), &st) != 0) {
        if (have_file_)
            Reset();  // the file was removed: the machine's registry is empty again
        return ERROR_SUCCESS;
    }
    if (have_file_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_) {
        // Same file by identity; the generation in its first line tells a rewrite that reused the inode.
        char head[64] = {0};
        FILE* f = fopen((dir_ + "/registry.reg").c_str(), "re");
        unsigned long long gen = 0;
        bool same = f && fgets(head, sizeof head, f) && sscanf(head, "WPREG 1 %llu", &gen) == 1 && gen == generation_;
        if (f)
            fclose(f);
        if (same)
            return ERROR_SUCCESS;
    }
    std::string text;
    if (!ReadFile(text, st)) {
        if (have_file_)
            Reset();
        return ERROR_SUCCESS;
    }
    Key fresh[(int)Root::Count];
    ULONGLONG gen = 0;
    int bad = Parse(text, fresh, &gen);
    for (int r = 0; r < (int)Root::Count; ++r) {
        ULONGLONG written = roots[r].last_write_100ns;
        roots[r] = std::move(fresh[r]);
        roots[r].last_write_100ns = written;
    }
    if (bad)
        fprintf(stderr, "registry: %s/registry.reg: %d unreadable line(s) skipped\n", dir_.c_str(), bad);
    bad_lines = bad;
    damaged_ = bad != 0;
    have_file_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    generation_ = gen;
    return ERROR_SUCCESS;
}

LONG Store::End(bool dirty) {
    LONG rc = ERROR_SUCCESS;
    if (dirty && !dir_.empty()) {
        try {
            rc = Write();
        } catch (...) {
            stale_ = true;  // the change is not on disk: the tree goes back to the file
            rc = ERROR_OUTOFMEMORY;
        }
    }
    Unlock();
    return rc;
}

LONG Store::Flush() {
    if (dir_.empty())
        return ERROR_SUCCESS;
    const int dfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = dfd >= 0 && fsync(dfd) == 0;
    if (dfd >= 0)
        close(dfd);
    return ok ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Writes the tree to the file, whole, under the file lock.
LONG Store::Write() {
    LONG rc = ERROR_SUCCESS;
    {
        std::string file = dir_ + "/registry.reg";
        if (damaged_) {
            // What could not be read is kept beside the registry, not overwritten.
            std::string text;
            struct stat st;
            if (ReadFile(text, st)) {
                FILE* f = fopen((file + ".bad").c_str(), "we");
                if (f) {
                    fwrite(text.data(), 1, text.size(), f);
                    fclose(f);
                }
            }
            damaged_ = false;
        }
        std::string text = Serialize(roots, generation_ + 1);
        std::string tmp = file + ".tmp";
        // The step that failed and its errno, for the message: the calls after it may change errno.
        const char* failed = nullptr;
        int err = 0;
        auto check = [&](bool good, const char* step) {
            if (!good && !failed) {
                failed = step;
                err = errno;
            }
            return good;
        };
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        bool ok = check(fd >= 0, "open");
        size_t done = 0;
        while (ok && done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = check(n > 0, "write");
            if (ok)
                done += (size_t)n;
        }
        ok = ok && check(fsync(fd) == 0, "fsync");
        if (fd >= 0)
            close(fd);
        // The data is synced before the rename, so after a crash the file is the old one or
        // the new one, whole. The rename itself is made durable only by RegFlushKey (the folder
        // synced), as the registry writes its changes lazily unless flushed.
        ok = ok && check(rename(tmp.c_str(), file.c_str()) == 0, "rename");
        if (ok) {
            struct stat st;
            if (stat(file.c_str(), &st) == 0) {
                have_file_ = true;
                dev_ = st.st_dev;
                ino_ = st.st_ino;
                size_ = st.st_size;
                generation_ += 1;
            }
            bad_lines = 0;
        } else {
            fprintf(stderr, "registry: cannot write %s: %s of %s: %s\n", file.c_str(), failed, tmp.c_str(),
                    strerror(err));
            unlink(tmp.c_str());
            // The tree in memory is ahead of the file: read the file again on the next call.
            have_file_ = false;
            ino_ = 0;
            rc = ERROR_CANTWRITE;
        }
    }
    return rc;
}

// One registry call: the process lock, the file lock and the tree up to date for its length.
class Call {
public:
    explicit Call(bool write) : store_(TheStore()), lock_(store_.mu), write_(write) { status_ = store_.Begin(write); }
    ~Call() {
        if (finished_)
            return;
        if (std::uncaught_exceptions() > exceptions_)
            store_.Discard();
        store_.End(false);
    }
    LONG status() const { return status_; }
    Store& store() { return store_; }
    void MarkDirty() { dirty_ = true; }
    // Ends the call; a failed write of the file turns a success into ERROR_CANTWRITE.
    LONG Finish(LONG rc) {
        finished_ = true;
        LONG w = store_.End(write_ && dirty_);
        return rc == ERROR_SUCCESS ? w : rc;
    }

private:
    Store& store_;
    std::lock_guard<std::mutex> lock_;
    bool write_;
    bool dirty_ = false;
    bool finished_ = false;
    int exceptions_ = std::uncaught_exceptions();
    LONG status_;
};

// Runs one entry point's work. The containers of the tree throw only when memory runs out
// (bad_alloc, length_error): that is ERROR_OUTOFMEMORY, and the Call it left has let go of its locks.
template <class F>
LONG Guarded(F&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

bool IsPredefined(HKEY h, Root* root, std::vector<std::string>* prefix) {
    switch ((uintptr_t)h) {
    case 0x80000000u:  // HKEY_CLASSES_ROOT
        *root = Root::LocalMachine;
        *prefix = {"Software", "Classes"};
        return true;
    case 0x80000001u:  // HKEY_CURRENT_USER
        *root = Root::CurrentUser;
        return true;
    case 0x80000002u:  // HKEY_LOCAL_MACHINE
        *root = Root::LocalMachine;
        return true;
    case 0x80000003u:  // HKEY_USERS
        *root = Root::Users;
        return true;
    case 0x80000005u:  // HKEY_CURRENT_CONFIG
        *root = Root::CurrentConfig;
        return true;
    }
    return false;
}

// Resolves a handle to what it names; the predefined roots have every right.
LONG Resolve(Store& s, HKEY h, OpenKey* out) {
    out->path.clear();
    if (IsPredefined(h, &out->root, &out->path)) {
        out->access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    auto it = s.handles.find((uintptr_t)h);
    if (it == s.handles.end())
        return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

// Splits a subkey path. Empty components (a leading or doubled backslash) are refused; one
// trailing backslash is allowed, as Windows does.
bool SplitPath(const std::string& sub, std::vector<std::string>& parts) {
    size_t start = 0;
    while (start < sub.size()) {
        size_t end = sub.find('\\', start);
        if (end == std::string::npos)
            end = sub.size();
        if (end == start)
            return false;
        parts.push_back(sub.substr(start, end - start));
        if (NameChars(parts.back()) > kMaxKeyNameChars)
            return false;
        start = end + 1;
    }
    return true;
}

Key* Walk(Store& s, Root root, const std::vector<std::string>& path) {
    Key* k = &s.roots[(int)root];
    for (const auto& p : path) {
        k = k->Find(p);
        if (!k)
            return nullptr;
    }
    return k;
}

// The key an open handle names; ERROR_KEY_DELETED when it has gone since it was opened.
LONG KeyOf(Store& s, HKEY h, REGSAM need, Key** key, OpenKey* ok = nullptr) {
    OpenKey tmp;
    OpenKey& o = ok ? *ok : tmp;
    LONG rc = Resolve(s, h, &o);
    if (rc != ERROR_SUCCESS)
        return rc;
    if ((o.access & need) != need)
        return ERROR_ACCESS_DENIED;
    *key = Walk(s, o.root, o.path);
    if (!*key) {
        // A predefined root's prefix (Software\Classes) may not exist yet: it reads as empty.
        return IsPredefined(h, &o.root, &o.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    }
    return ERROR_SUCCESS;
}

HKEY NewHandle(Store& s, const OpenKey& o) {
    uintptr_t h;
    do {
        h = s.next_handle;
        s.next_handle += 4;
        if (s.next_handle >= 0x7FFFFFF0u)
            s.next_handle = 0x1000;
    } while (s.handles.count(h));
    s.handles[h] = o;
    return (HKEY)h;
}

REGSAM Rights(REGSAM sam) {
    if (sam & MAXIMUM_ALLOWED)
        return KEY_ALL_ACCESS;
    return sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data as stored: UTF-16LE, ending in its terminator (two for REG_MULTI_SZ) whether or not
// the caller counted it, so a reader never runs off an unterminated string.
void TerminateString(DWORD type, std::vector<BYTE>& d) {
    if (d.size() % 2)
        d.push_back(0);
    auto zero_at_end = [&](size_t k) {
        return d.size() >= 2 * k && d[d.size() - 2 * k] == 0 && d[d.size() - 2 * k + 1] == 0;
    };
    if (!zero_at_end(1)) {
        d.push_back(0);
        d.push_back(0);
    }
    if (type == REG_MULTI_SZ && d.size() > 2 && !zero_at_end(2)) {
        d.push_back(0);
        d.push_back(0);
    }
}

// Copies `data` out as RegQueryValueEx does: size only, ERROR_MORE_DATA with the size needed.
LONG CopyOut(const BYTE* data, size_t size, LPBYTE out, LPDWORD cb) {
    if (!cb)
        return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD room = *cb;
    *cb = (DWORD)size;
    if (!out)
        return ERROR_SUCCESS;
    if (room < size)
        return ERROR_MORE_DATA;
    if (size)
        memcpy(out, data, size);
    return ERROR_SUCCESS;
}

// Value data as the A or W caller sees it.
std::vector<BYTE> Present(const Value& v, bool ansi) {
    if (!ansi || !IsString(v.type))
        return v.data;
    std::u16string w(v.data.size() / 2, u'\0');
    if (!w.empty())
        memcpy(&w[0], v.data.data(), w.size() * 2);
    std::string a = wp::Utf16ToAnsi(w.data(), w.size());
    return std::vector<BYTE>(a.begin(), a.end());
}

std::vector<BYTE> Accept(DWORD type, const BYTE* data, DWORD cb, bool ansi) {
    std::vector<BYTE> d;
    if (IsString(type) && ansi) {
        std::u16string w = wp::AnsiToUtf16((const char*)data, cb);
        d.resize(w.size() * 2);
        if (!w.empty())
            memcpy(d.data(), w.data(), d.size());
    } else if (cb) {
        d.assign(data, data + cb);
    }
    if (IsString(type))
        TerminateString(type, d);
    return d;
}

// ----- the calls, on UTF-8 names -----

LONG CreateKey(HKEY h, const std::string& sub, REGSAM sam, PHKEY result, LPDWORD disposition, bool create) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    Call c(create);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Store& s = c.store();
    OpenKey o;
    LONG rc = Resolve(s, h, &o);
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    std::vector<std::string> parts;
    if (!SplitPath(sub, parts))
        return c.Finish(ERROR_BAD_PATHNAME);
    if (create && !parts.empty() && !(o.access & KEY_CREATE_SUB_KEY))
        return c.Finish(ERROR_ACCESS_DENIED);
    Key* k = &s.roots[(int)o.root];
    std::vector<std::string> full = o.path;
    full.insert(full.end(), parts.begin(), parts.end());
    if (create && full.size() > kMaxKeyDepth)
        return c.Finish(ERROR_BAD_PATHNAME);  // the tree is 512 levels deep at most
    bool made = false;
    // The handle's own key must still exist; a predefined root's prefix is made on demand.
    bool predefined = IsPredefined(h, &o.root, &o.path);
    for (size_t i = 0; i < full.size(); ++i) {
        Key* next = k->Find(full[i]);
        if (!next) {
            if (i < o.path.size() && !predefined)
                return c.Finish(ERROR_KEY_DELETED);
            if (!create)
                return c.Finish(ERROR_FILE_NOT_FOUND);
            auto nk = std::make_unique<Key>();
            nk->name = full[i];
            nk->last_write_100ns = NowFileTime();
            next = nk.get();
            k->subkeys[Fold(full[i])] = std::move(nk);
            k->last_write_100ns = NowFileTime();
            made = true;
        }
        k = next;
    }
    if (made)
        c.MarkDirty();
    OpenKey no{o.root, full, Rights(sam)};
    // Names keep the case they were created with, whatever case the caller opened them in.
    Key* walk = &s.roots[(int)o.root];
    for (auto& p : no.path) {
        walk = walk->Find(p);
        p = walk->name;
    }
    *result = NewHandle(s, no);
    if (disposition)
        *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return c.Finish(ERROR_SUCCESS);
}

LONG QueryValue(HKEY h, const std::string& name, LPDWORD type, LPBYTE data, LPDWORD cb, bool ansi) {
    Call c(false);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Key* k;
    LONG rc = KeyOf(c.store(), h, KEY_QUERY_VALUE, &k);
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (data && !cb)
        return c.Finish(ERROR_INVALID_PARAMETER);
    Value* v = k->FindValue(name);
    if (!v)
        return c.Finish(ERROR_FILE_NOT_FOUND);
    if (type)
        *type = v->type;
    std::vector<BYTE> d = Present(*v, ansi);
    return c.Finish(CopyOut(d.data(), d.size(), data, cb));
}

LONG SetValue(HKEY h, const std::string& name, DWORD type, const BYTE* data, DWORD cb, bool ansi) {
    if (!data && cb)
        return ERROR_NOACCESS;
    Call c(true);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Key* k;
    LONG rc = KeyOf(c.store(), h, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (name.size() > 16383)
        return c.Finish(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> d = Accept(type, data, cb, ansi);
    Value& v = k->PutValue(name);
    v.type = type;
    v.data = std::move(d);
    k->last_write_100ns = NowFileTime();
    c.MarkDirty();
    return c.Finish(ERROR_SUCCESS);
}

LONG DeleteValue(HKEY h, const std::string& name) {
    Call c(true);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Key* k;
    LONG rc = KeyOf(c.store(), h, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (!k->EraseValue(name))
        return c.Finish(ERROR_FILE_NOT_FOUND);
    c.MarkDirty();
    return c.Finish(ERROR_SUCCESS);
}

// Deletes sub below h: without subkeys only (RegDeleteKey), or with everything below (tree).
// An empty sub with `tree` empties h itself and keeps it, as RegDeleteTree(h, NULL) does.
LONG DeleteKey(HKEY h, const std::string& sub, bool tree, bool keep_self) {
    Call c(true);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Store& s = c.store();
    OpenKey o;
    Key* k;
    LONG rc = KeyOf(s, h, 0, &k, &o);
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    std::vector<std::string> parts;
    if (!SplitPath(sub, parts))
        return c.Finish(ERROR_BAD_PATHNAME);
    if (keep_self && parts.empty()) {
        if (!(o.access & KEY_SET_VALUE) || !(o.access & KEY_ENUMERATE_SUB_KEYS))
            return c.Finish(ERROR_ACCESS_DENIED);
        if (k->subkeys.empty() && k->values().empty())
            return c.Finish(ERROR_SUCCESS);
        k->subkeys.clear();
        k->ClearValues();
        c.MarkDirty();
        return c.Finish(ERROR_SUCCESS);
    }
    std::vector<std::string> full = o.path;
    full.insert(full.end(), parts.begin(), parts.end());
    if (full.empty())
        return c.Finish(ERROR_ACCESS_DENIED);  // a root cannot be deleted
    std::vector<std::string> parent_path(full.begin(), full.end() - 1);
    Key* parent = Walk(s, o.root, parent_path);
    Key* victim = parent ? parent->Find(full.back()) : nullptr;
    if (!victim)
        return c.Finish(ERROR_FILE_NOT_FOUND);
    if (!tree && !victim->subkeys.empty())
        return c.Finish(ERROR_ACCESS_DENIED);
    parent->subkeys.erase(Fold(full.back()));
    parent->last_write_100ns = NowFileTime();
    c.MarkDirty();
    return c.Finish(ERROR_SUCCESS);
}

// Copies a name out for the enumeration calls: counts in characters, without the NUL on return.
template <class Ch>
LONG CopyName(const std::basic_string<Ch>& n, Ch* out, LPDWORD cch) {
    if (!out || !cch)
        return ERROR_INVALID_PARAMETER;
    if (*cch < n.size() + 1) {
        return ERROR_MORE_DATA;
    }
    memcpy(out, n.data(), n.size() * sizeof(Ch));
    out[n.size()] = 0;
    *cch = (DWORD)n.size();
    return ERROR_SUCCESS;
}

std::string AsName(const std::string& utf8, char) { return wp::Utf8ToAnsi(utf8); }
std::u16string AsName(const std::string& utf8, char16_t) { return wp::Utf8ToUtf16(utf8); }

void PutFileTime(struct _FILETIME* ft, ULONGLONG t) {
    if (ft) {
        DWORD* p = (DWORD*)ft;
        p[0] = (DWORD)t;
        p[1] = (DWORD)(t >> 32);
    }
}

template <class Ch>
LONG EnumKey(HKEY h, DWORD index, Ch* name, LPDWORD cch, Ch* cls, LPDWORD cch_class, struct _FILETIME* ft) {
    Call c(false);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Key* k;
    LONG rc = KeyOf(c.store(), h, KEY_ENUMERATE_SUB_KEYS, &k);
    if (rc == ERROR_FILE_NOT_FOUND)
        rc = ERROR_NO_MORE_ITEMS;  // HKEY_CLASSES_ROOT before anything was registered
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (index >= k->subkeys.size())
        return c.Finish(ERROR_NO_MORE_ITEMS);
    auto it = k->subkeys.begin();
    std::advance(it, index);
    rc = CopyName(AsName(it->second->name, Ch()), name, cch);
    if (rc == ERROR_SUCCESS && cls && cch_class) {
        if (*cch_class < 1)
            rc = ERROR_MORE_DATA;
        else {
            cls[0] = 0;
            *cch_class = 0;
        }
    }
    if (rc == ERROR_SUCCESS)
        PutFileTime(ft, it->second->last_write_100ns);
    return c.Finish(rc);
}

template <class Ch>
LONG EnumValue(HKEY h, DWORD index, Ch* name, LPDWORD cch, LPDWORD type, LPBYTE data, LPDWORD cb) {
    Call c(false);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Key* k;
    LONG rc = KeyOf(c.store(), h, KEY_QUERY_VALUE, &k);
    if (rc == ERROR_FILE_NOT_FOUND)
        rc = ERROR_NO_MORE_ITEMS;
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (index >= k->values().size())
        return c.Finish(ERROR_NO_MORE_ITEMS);
    if (data && !cb)
        return c.Finish(ERROR_INVALID_PARAMETER);
    const Value& v = k->values()[index];
    rc = CopyName(AsName(v.name, Ch()), name, cch);
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (type)
        *type = v.type;
    std::vector<BYTE> d = Present(v, sizeof(Ch) == 1);
    return c.Finish(CopyOut(d.data(), d.size(), data, cb));
}

template <class Ch>
LONG QueryInfo(HKEY h, Ch* cls, LPDWORD cch_class, LPDWORD subkeys, LPDWORD max_subkey, LPDWORD max_class,
               LPDWORD values, LPDWORD max_value_name, LPDWORD max_value, LPDWORD security, struct _FILETIME* ft) {
    Call c(false);
    if (c.status() != ERROR_SUCCESS)
        return c.status();
    Key* k;
    Key empty;
    LONG rc = KeyOf(c.store(), h, KEY_QUERY_VALUE, &k);
    if (rc == ERROR_FILE_NOT_FOUND) {
        k = &empty;
        rc = ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS)
        return c.Finish(rc);
    if (cls && cch_class) {
        if (*cch_class < 1)
            return c.Finish(ERROR_MORE_DATA);
        cls[0] = 0;
    }
    if (cch_class)
        *cch_class = 0;
    DWORD msk = 0, mvn = 0, mv = 0;
    for (const auto& sk : k->subkeys)
        msk = std::max<DWORD>(msk, (DWORD)AsName(sk.second->name, Ch()).size());
    for (const auto& v : k->values()) {
        mvn = std::max<DWORD>(mvn, (DWORD)AsName(v.name, Ch()).size());
        mv = std::max<DWORD>(mv, (DWORD)v.data.size());
    }
    if (subkeys)
        *subkeys = (DWORD)k->subkeys.size();
    if (max_subkey)
        *max_subkey = msk;
    if (max_class)
        *max_class = 0;
    if (values)
        *values = (DWORD)k->values().size();
    if (max_value_name)
        *max_value_name = mvn;
    if (max_value)
        *max_value = mv;
    if (security)
        *security = 0;
    PutFileTime(ft, k->last_write_100ns);
    return c.Finish(ERROR_SUCCESS);
}

}  // namespace
}  // namespace wpreg

using namespace wpreg;
using wp::AnsiToUtf8;

extern "C" {

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    return Guarded([&]() -> LONG {
        Root r;
        std::vector<std::string> p;
        if (IsPredefined(hKey, &r, &p))
            return ERROR_SUCCESS;
        Store& s = TheStore();
        std::lock_guard<std::mutex> lk(s.mu);
        return s.handles.erase((uintptr_t)hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    return Guarded([&]() -> LONG {
        // Every change is in the file when its call returns; syncing the folder makes the last
        // rename of the file durable.
        Call c(false);
        if (c.status() != ERROR_SUCCESS)
            return c.status();
        OpenKey o;
        const LONG rc = Resolve(c.store(), hKey, &o);
        return c.Finish(rc == ERROR_SUCCESS ? c.store().Flush() : rc);
    });
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                               struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return Guarded([&]() -> LONG {
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        return CreateKey(hKey, AnsiToUtf8(lpSubKey), samDesired, phkResult, lpdwDisposition, true);
    });
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return Guarded([&]() -> LONG {
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        return CreateKey(hKey, wp::Utf16ToUtf8(lpSubKey), samDesired, phkResult, lpdwDisposition, true);
    });
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return Guarded(
        [&]() -> LONG { return CreateKey(hKey, AnsiToUtf8(lpSubKey), MAXIMUM_ALLOWED, phkResult, nullptr, true); });
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return Guarded([&]() -> LONG {
        return CreateKey(hKey, wp::Utf16ToUtf8(lpSubKey), MAXIMUM_ALLOWED, phkResult, nullptr, true);
    });
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return Guarded(
        [&]() -> LONG { return CreateKey(hKey, AnsiToUtf8(lpSubKey), samDesired, phkResult, nullptr, false); });
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return Guarded(
        [&]() -> LONG { return CreateKey(hKey, wp::Utf16ToUtf8(lpSubKey), samDesired, phkResult, nullptr, false); });
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return Guarded(
        [&]() -> LONG { return CreateKey(hKey, AnsiToUtf8(lpSubKey), MAXIMUM_ALLOWED, phkResult, nullptr, false); });
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return Guarded([&]() -> LONG {
        return CreateKey(hKey, wp::Utf16ToUtf8(lpSubKey), MAXIMUM_ALLOWED, phkResult, nullptr, false);
    });
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    return Guarded([&]() -> LONG { return QueryValue(hKey, AnsiToUtf8(lpValueName), lpType, lpData, lpcbData, true); });
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    return Guarded(
        [&]() -> LONG { return QueryValue(hKey, wp::Utf16ToUtf8(lpValueName), lpType, lpData, lpcbData, false); });
}

LSTATUS WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    return Guarded([&]() -> LONG {
        HKEY k = hKey;
        bool opened = lpSubKey && *lpSubKey;
        if (opened) {
            LONG rc = RegOpenKeyExA(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &k);
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        DWORD type = REG_SZ;
        LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, (LPBYTE)lpData, (LPDWORD)lpcbData);
        if (rc == ERROR_FILE_NOT_FOUND) {
            // A key without a default value reads as an empty string.
            rc = CopyOut((const BYTE*)"", 1, (LPBYTE)lpData, (LPDWORD)lpcbData);
        } else if (rc == ERROR_SUCCESS && type != REG_SZ) {
            rc = ERROR_INVALID_DATA;
        }
        if (opened)
            RegCloseKey(k);
        return rc;
    });
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    return Guarded([&]() -> LONG { return SetValue(hKey, AnsiToUtf8(lpValueName), dwType, lpData, cbData, true); });
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    return Guarded(
        [&]() -> LONG { return SetValue(hKey, wp::Utf16ToUtf8(lpValueName), dwType, lpData, cbData, false); });
}

LSTATUS WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD) {
    return Guarded([&]() -> LONG {
        if (dwType != REG_SZ || !lpData)
            return ERROR_INVALID_PARAMETER;
        HKEY k = hKey;
        bool opened = lpSubKey && *lpSubKey;
        if (opened) {
            LONG rc = RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        // The length is taken from the string, as RegSetValue does.
        LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)lpData, (DWORD)strlen(lpData) + 1);
        if (opened)
            RegCloseKey(k);
        return rc;
    });
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return Guarded([&]() -> LONG { return DeleteValue(hKey, AnsiToUtf8(lpValueName)); });
}
LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return Guarded([&]() -> LONG { return DeleteValue(hKey, wp::Utf16ToUtf8(lpValueName)); });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return Guarded([&]() -> LONG {
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        return DeleteKey(hKey, AnsiToUtf8(lpSubKey), false, false);
    });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return Guarded([&]() -> LONG {
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        return DeleteKey(hKey, wp::Utf16ToUtf8(lpSubKey), false, false);
    });
}

LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) {
    return Guarded([&]() -> LONG { return RegDeleteKeyA(hKey, lpSubKey); });
}
LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) {
    return Guarded([&]() -> LONG { return RegDeleteKeyW(hKey, lpSubKey); });
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return Guarded([&]() -> LONG { return DeleteKey(hKey, AnsiToUtf8(lpSubKey), true, !lpSubKey || !*lpSubKey); });
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return Guarded([&]() -> LONG { return DeleteKey(hKey, wp::Utf16ToUtf8(lpSubKey), true, !lpSubKey || !*lpSubKey); });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                             LPDWORD lpcchClass, struct _FILETIME* lpftLastWriteTime) {
    return Guarded([&]() -> LONG {
        return EnumKey<char>(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
    });
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                             LPDWORD lpcchClass, struct _FILETIME* lpftLastWriteTime) {
    return Guarded([&]() -> LONG {
        return EnumKey<char16_t>(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
    });
}

LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    return Guarded([&]() -> LONG { return EnumKey<char>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr); });
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return Guarded([&]() -> LONG {
        return EnumValue<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
    });
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return Guarded([&]() -> LONG {
        return EnumValue<char16_t>(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
    });
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                struct _FILETIME* lpftLastWriteTime) {
    return Guarded([&]() -> LONG {
        return QueryInfo<char>(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                               lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
    });
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                struct _FILETIME* lpftLastWriteTime) {
    return Guarded([&]() -> LONG {
        return QueryInfo<char16_t>(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                                   lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
    });
}

int WINAPI WpRegistryBadLines(void) {
    Call c(false);
    int n = c.status() == ERROR_SUCCESS ? c.store().bad_lines : -1;
    c.Finish(ERROR_SUCCESS);
    return n;
}

DWORD WINAPI WpRegistryOpenKeyCount(void) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lk(s.mu);
    return (DWORD)s.handles.size();
}

}  // extern "C"
