#include <windows.h>
#include <shellapi.h>
#include <sim/machine.h>

#include "shell_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Host(const char* windows_path) {
    char buf[4096];
    DWORD n = WpMachineMapPath(windows_path, buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Puts the probe program into the machine at C:\Tools\ShellProbe.exe.
void InstallProbe() {
    CreateDirectoryA("C:\\Tools", nullptr);
    std::string target = Host("C:\\Tools") + "/ShellProbe.exe";
    std::ifstream in(WP_SHELL32_PROBE, std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
    out.close();
    chmod(target.c_str(), 0755);
}

std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream f(path);
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            return ss.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

}  // namespace

TEST(ShellCommandLine, SplitsByWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\b\\\\ c", {"a\\b\\\\", "c"}},
        {"\"x\"\"y\"", {"x\"y"}},
        {"  ", {}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args, wp_shell::SplitCommandLine(c.line)) << c.line;
    EXPECT_TRUE(wp_shell::SplitCommandLine(nullptr).empty());
}

TEST(ShellExecute, StartsAProgramOfTheMachineWithArgumentsAsArgv) {
    InstallProbe();
    CreateDirectoryA("C:\\Work", nullptr);
    std::string out = Host("C:\\Work") + "/args.txt";
    std::string marker = Host("C:\\Work") + "/injected";
    // Characters a shell would act on reach the program as plain text.
    std::string params = "\"" + out + "\" \"two words\" q\\\"uote ;touch " + marker + " $(id)";
    HINSTANCE r =
        ShellExecuteA(nullptr, "open", "C:\\Tools\\ShellProbe.exe", params.c_str(), "C:\\Work", SW_SHOWNORMAL);
    ASSERT_GT((INT_PTR)r, 32);
    std::string text = WaitForFile(out);
    EXPECT_EQ("two words\nq\"uote\n;touch\n" + marker + "\n$(id)\ncwd=" + Host("C:\\Work") + "\n", text);
    EXPECT_NE(0, access(marker.c_str(), F_OK));
}

TEST(ShellExecute, BareNameIsFoundInTheGivenFolder) {
    InstallProbe();
    std::string out = Host("C:\\Tools") + "/bare.txt";
    std::string params = "\"" + out + "\"";
    ASSERT_GT((INT_PTR)ShellExecuteA(nullptr, nullptr, "ShellProbe.exe", params.c_str(), "C:\\Tools", SW_SHOW), 32);
    EXPECT_NE("", WaitForFile(out));
}

TEST(ShellExecute, FailuresGiveTheDocumentedValues) {
    InstallProbe();
    {
        std::ofstream doc(Host("C:\\Tools") + "/readme.txt");
        doc << "x";
    }
    std::string plain = Host("C:\\Tools") + "/Plain.exe";
    {
        std::ofstream f(plain);
        f << "not a program";
    }
    chmod(plain.c_str(), 0644);
    struct Case {
        const char* verb;
        const char* file;
        const char* dir;
        INT_PTR result;
    } cases[] = {
        {"open", "C:\\Tools\\Missing.exe", nullptr, SE_ERR_FNF},
        {"open", "C:\\NoSuchFolder\\ShellProbe.exe", nullptr, SE_ERR_PNF},
        {"open", "ShellProbe.exe", "C:\\NoSuchFolder", SE_ERR_PNF},
        {"open", "Nowhere.exe", nullptr, SE_ERR_FNF},
        {"open", "C:\\Tools\\readme.txt", nullptr, SE_ERR_NOASSOC},
        {"print", "C:\\Tools\\ShellProbe.exe", nullptr, SE_ERR_NOASSOC},
        {"open", "C:\\Tools\\Plain.exe", nullptr, ERROR_BAD_FORMAT},
        {"open", nullptr, nullptr, SE_ERR_FNF},
        {"open", "", nullptr, SE_ERR_FNF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, (INT_PTR)ShellExecuteA(nullptr, c.verb, c.file, nullptr, c.dir, SW_SHOW))
            << (c.file ? c.file : "(null)");
}

TEST(ShellExecuteEx, GivesTheStartedProcessToWaitOnWithItsExitCode) {
    InstallProbe();
    std::string out = "\"" + Host("C:\\Tools") + "/ex.txt\"";
    struct Case {
        const char* parameters;
        DWORD exitCode;
    } cases[] = {{out.c_str(), 0}, {nullptr, 2}};  // the probe ends with 2 without its file argument
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        SHELLEXECUTEINFOA run = {};
        run.cbSize = sizeof(run);
        run.fMask = SEE_MASK_NOCLOSEPROCESS;
        run.lpFile = "C:\\Tools\\ShellProbe.exe";
        run.lpParameters = c.parameters;
        ASSERT_TRUE(ShellExecuteExA(&run));
        EXPECT_GT((INT_PTR)run.hInstApp, 32);
        ASSERT_NE(run.hProcess, nullptr);
        EXPECT_NE(GetProcessId(run.hProcess), 0u);
        EXPECT_NE(GetProcessId(run.hProcess), GetCurrentProcessId());
        ASSERT_EQ(WaitForSingleObject(run.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeProcess(run.hProcess, &code));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_TRUE(CloseHandle(run.hProcess));
    }

    // Without the mask there is no handle; a bad size or a missing program starts nothing.
    SHELLEXECUTEINFOA run = {};
    run.cbSize = sizeof(run);
    run.lpFile = "C:\\Tools\\ShellProbe.exe";
    EXPECT_TRUE(ShellExecuteExA(&run));
    EXPECT_EQ(run.hProcess, nullptr);
    run.cbSize = sizeof(run) - 4;
    run.fMask = SEE_MASK_NOCLOSEPROCESS;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExA(&run));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    run.cbSize = sizeof(run);
    run.lpFile = "C:\\Tools\\Missing.exe";
    EXPECT_FALSE(ShellExecuteExA(&run));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ((INT_PTR)run.hInstApp, SE_ERR_FNF);
    EXPECT_EQ(run.hProcess, nullptr);
    EXPECT_EQ(GetProcessId(reinterpret_cast<HANDLE>(0x1234)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}
