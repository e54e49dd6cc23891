// ShellExecuteA: starts a program of the machine as a host process. The parameters are split by
// Windows' command-line rules and handed over as argv, never through a shell.
#include <windows.h>
#include <shellapi.h>
#include <sim/machine.h>

#include "shell_internal.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wp_shell {

std::vector<std::string> SplitCommandLine(const char* text) {
    std::vector<std::string> args;
    if (!text)
        return args;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    // 2n backslashes and a quote: n backslashes, the quote delimits;
                    // 2n+1: n backslashes and a literal quote.
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++p;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg += *p++;
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string HostPath(const std::string& windows_path) {
    char buf[4096];
    DWORD n = WpMachineMapPath(windows_path.c_str(), buf, sizeof buf);
    if (n == 0 || n >= sizeof buf)
        return std::string();
    return std::string(buf, n);
}

}  // namespace wp_shell

HANDLE WpNewChildProcessHandle(DWORD pid);                 // kernel32
void WpNoteChildProcessExited(DWORD pid, DWORD exitCode);  // kernel32

namespace {

using wp_shell::HostPath;

HINSTANCE Result(UINT code, DWORD last_error) {
    SetLastError(last_error);
    return (HINSTANCE)(UINT_PTR)code;
}

bool IsDirectory(const std::string& host) {
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& host) {
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsQualified(const std::string& file) {
    return file.find('\\') != std::string::npos || file.find('/') != std::string::npos ||
           file.find(':') != std::string::npos;
}

// Where a bare program name is looked for: the given folder, the current folder, then the
// machine's installed-module folder.
std::string FindProgram(const std::string& file, const std::string& dir_host) {
    std::vector<std::string> places;
    if (!dir_host.empty())
        places.push_back(dir_host);
    char cwd[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    if (n > 0 && n < sizeof cwd)
        places.push_back(HostPath(cwd));
    if (const char* modules = getenv("WP_MODULE_DIR"))
        places.push_back(modules);
    for (const std::string& place : places) {
        if (place.empty())
            continue;
        std::string candidate = place + "/" + file;
        if (IsFile(candidate))
            return candidate;
    }
    return std::string();
}

void WatchChild(pid_t pid) {
    // Reaps the child so it does not linger, takes it off the machine's process list, and
    // signals its process object with the code it exited with (1 when a signal ended it).
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        WpMachineRemoveProcess((DWORD)pid);
        WpNoteChildProcessExited((DWORD)pid, WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : 1u);
    }).detach();
}

// Starts a program as ShellExecuteA does; *started gets its process id when it started.
HINSTANCE Execute(LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, pid_t* started) {
    if (!lpFile || !*lpFile)
        return Result(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    if (lpOperation && *lpOperation && strcasecmp(lpOperation, "open") != 0 && strcasecmp(lpOperation, "runas") != 0)
        return Result(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);

    std::string dir_host;
    if (lpDirectory && *lpDirectory) {
        dir_host = HostPath(lpDirectory);
        if (!IsDirectory(dir_host))
            return Result(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }

    std::string file = lpFile;
    std::string host;
    if (IsQualified(file)) {
        if (!dir_host.empty() && file.find(':') == std::string::npos && file[0] != '\\')
            host = HostPath(std::string(lpDirectory) + "\\" + file);
        else
            host = HostPath(file);
        if (!IsFile(host)) {
            size_t slash = file.find_last_of("\\/");
            std::string parent = slash == std::string::npos ? std::string() : file.substr(0, slash);
            if (!parent.empty() && parent.back() != ':' && !IsDirectory(HostPath(parent)))
                return Result(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
            return Result(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        }
    } else {
        host = FindProgram(file, dir_host);
        if (host.empty())
            return Result(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }

    // Only programs start; documents would need a file association, which this machine has none of.
    if (host.size() < 4 || strcasecmp(host.c_str() + host.size() - 4, ".exe") != 0)
        return Result(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (access(host.c_str(), X_OK) != 0)
        return Result(ERROR_BAD_FORMAT, ERROR_BAD_FORMAT);

    std::vector<std::string> args = wp_shell::SplitCommandLine(lpParameters);
    args.insert(args.begin(), host);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir_host.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir_host.c_str());
    pid_t pid = 0;
    int err = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        if (err == ENOMEM)
            return Result(SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
        if (err == EACCES)
            return Result(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
        return Result(ERROR_BAD_FORMAT, ERROR_BAD_FORMAT);
    }
    DWORD thread_id = (DWORD)pid;
    size_t slash = file.find_last_of("\\/");
    std::string exe_name = slash == std::string::npos ? file : file.substr(slash + 1);
    WpMachineAddProcess((DWORD)pid, exe_name.c_str(), &thread_id, 1);
    *started = pid;
    // Windows returns a value above 32 that is only good for comparison.
    return Result(42, ERROR_SUCCESS);
}

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                          LPCSTR lpDirectory, INT) {
    pid_t pid = 0;
    HINSTANCE r = Execute(lpOperation, lpFile, lpParameters, lpDirectory, &pid);
    if (pid)
        WatchChild(pid);
    return r;
}

extern "C" BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo) {
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pid_t pid = 0;
    pExecInfo->hProcess = nullptr;
    pExecInfo->hInstApp =
        Execute(pExecInfo->lpVerb, pExecInfo->lpFile, pExecInfo->lpParameters, pExecInfo->lpDirectory, &pid);
    if (!pid)
        return FALSE;
    // The process object exists before the reaper can see the child go.
    if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
        pExecInfo->hProcess = WpNewChildProcessHandle((DWORD)pid);
    WatchChild(pid);
    return TRUE;
}
