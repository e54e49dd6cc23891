// Registry calls on one process: dispositions, value types and sizes, error codes, enumeration,
// deletion, the classes root and the file read back after outside damage.
#include <windows.h>
#include <sim/registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test works below its own key of HKCU and removes it afterwards.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = std::string("Software\\WpTest\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key_, nullptr));
        open_before_ = WpRegistryOpenKeyCount();
    }
    void TearDown() override {
        EXPECT_EQ(open_before_, WpRegistryOpenKeyCount()) << "a test left key handles open";
        RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str());
    }
    std::string name_;
    HKEY key_ = nullptr;
    DWORD open_before_ = 0;
};

TEST_F(Registry, CreateReportsDispositionAndNamesIgnoreCase) {
    HKEY a, b;
    DWORD disp = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key_, "Sub\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &a, &disp));
    EXPECT_EQ((DWORD)REG_CREATED_NEW_KEY, disp);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key_, "SUB\\deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b, &disp));
    EXPECT_EQ((DWORD)REG_OPENED_EXISTING_KEY, disp);
    DWORD v = 7;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(a, "Level", 0, REG_DWORD, (const BYTE*)&v, 4));
    DWORD out = 0, cb = 4, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(b, "LEVEL", nullptr, &type, (BYTE*)&out, &cb));
    EXPECT_EQ(7u, out);
    EXPECT_EQ((DWORD)REG_DWORD, type);
    // The name keeps the case it was created with.
    char name[32];
    DWORD cch = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(key_, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Sub", name);
    EXPECT_EQ(3u, cch);
    RegCloseKey(a);
    RegCloseKey(b);
}

struct TypedCase {
    const char* what;
    DWORD type;
    std::vector<BYTE> in;
    std::vector<BYTE> out;  // what an A reader gets back
};

TEST_F(Registry, ValueTypesRoundTripWithWindowsSizes) {
    const TypedCase cases[] = {
        {"dword", REG_DWORD, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"binary", REG_BINARY, {0, 0xFF, 0, 0x10}, {0, 0xFF, 0, 0x10}},
        {"empty binary", REG_BINARY, {}, {}},
        {"sz with nul", REG_SZ, {'a', 'b', 'c', 0}, {'a', 'b', 'c', 0}},
        // A string given without its terminator is stored with one, and only one.
        {"sz without nul", REG_SZ, {'a', 'b', 'c'}, {'a', 'b', 'c', 0}},
        {"expand sz", REG_EXPAND_SZ, {'%', 'X', '%', 0}, {'%', 'X', '%', 0}},
        {"multi sz", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}, {'a', 0, 'b', 'c', 0, 0}},
        {"multi sz one nul", REG_MULTI_SZ, {'a', 0, 'b', 0}, {'a', 0, 'b', 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, c.what, 0, c.type, c.in.data(), (DWORD)c.in.size()));
        DWORD type = 0, cb = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key_, c.what, nullptr, &type, nullptr, &cb));
        EXPECT_EQ(c.type, type);
        ASSERT_EQ(c.out.size(), cb);
        std::vector<BYTE> buf(cb + 4, 0xEE);
        cb = (DWORD)buf.size();
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key_, c.what, nullptr, nullptr, buf.data(), &cb));
        ASSERT_EQ(c.out.size(), cb);
        EXPECT_EQ(c.out, std::vector<BYTE>(buf.begin(), buf.begin() + cb));
    }
}

TEST_F(Registry, WideAndAnsiFormsSeeTheSameStrings) {
    const char16_t wide[] = u"Caf\u00e9 \uCC44\uB110";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, u"\uCC44\uB110", 0, REG_SZ, (const BYTE*)wide, sizeof wide));
    DWORD cb = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"\uCC44\uB110", nullptr, nullptr, nullptr, &cb));
    EXPECT_EQ(sizeof wide, cb);
    char16_t back[32];
    cb = sizeof back;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"\uCC44\uB110", nullptr, nullptr, (BYTE*)back, &cb));
    EXPECT_EQ(0, memcmp(wide, back, sizeof wide));

    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "Plain", 0, REG_SZ, (const BYTE*)"hello", 6));
    cb = sizeof back;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"plain", nullptr, nullptr, (BYTE*)back, &cb));
    EXPECT_EQ(12u, cb);
    EXPECT_EQ(std::u16string(u"hello"), std::u16string(back));
}

TEST_F(Registry, SmallBuffersGetMoreDataAndTheSizeNeeded) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "Text", 0, REG_SZ, (const BYTE*)"0123456789", 11));
    char buf[8];
    memset(buf, 'x', sizeof buf);
    DWORD cb = sizeof buf;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key_, "Text", nullptr, nullptr, (BYTE*)buf, &cb));
    EXPECT_EQ(11u, cb);
    EXPECT_EQ('x', buf[0]) << "a refused buffer is left alone";
    // Data without a size is refused, not written blindly.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key_, "Text", nullptr, nullptr, (BYTE*)buf, nullptr));
    // Enumeration: a name that does not fit and data that does not fit.
    char name[3];
    DWORD cch = sizeof name;
    cb = sizeof buf;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key_, 0, name, &cch, nullptr, nullptr, (BYTE*)buf, &cb));
    char big_name[16];
    cch = sizeof big_name;
    cb = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key_, 0, big_name, &cch, nullptr, nullptr, (BYTE*)buf, &cb));
    EXPECT_EQ(11u, cb);
}

TEST_F(Registry, MissingThingsAndBadHandlesGetWindowsCodes) {
    HKEY k;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(key_, "Nope", 0, KEY_READ, &k));
    DWORD cb = 0;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key_, "Nope", nullptr, nullptr, nullptr, &cb));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key_, "Nope"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(key_, "Nope"));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExA(key_, "\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExA(key_, "a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));

    const HKEY bad[] = {nullptr, (HKEY)(uintptr_t)0x1234567, (HKEY)(uintptr_t)0x80000010};
    for (HKEY h : bad) {
        SCOPED_TRACE((uintptr_t)h);
        DWORD v = 1, n = 4;
        char name[8];
        DWORD cch = sizeof name;
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(h));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(h, "x", 0, KEY_READ, &k));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCreateKeyExA(h, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExA(h, "x", 0, REG_DWORD, (BYTE*)&v, 4));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(h, "x", nullptr, nullptr, (BYTE*)&v, &n));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteValueA(h, "x"));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteKeyA(h, "x"));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegEnumValueA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegFlushKey(h));
    }
    // A closed handle is as invalid as one never opened.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(k));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(k));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegFlushKey(k));
}

TEST_F(Registry, AccessRightsOfTheHandleAreKept) {
    HKEY ro;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, KEY_READ, &ro));
    DWORD v = 1;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(ro, "v", 0, REG_DWORD, (BYTE*)&v, 4));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "v", 0, REG_DWORD, (BYTE*)&v, 4));
    DWORD cb = 4;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(ro, "v", nullptr, nullptr, (BYTE*)&v, &cb));
    RegCloseKey(ro);
}

TEST_F(Registry, EnumerationOrderAndEnd) {
    for (const char* n : {"beta", "Alpha", "gamma"}) {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key_, n, &k));
        RegCloseKey(k);
    }
    for (const char* n : {"z", "a", "m"})
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, n, 0, REG_SZ, (const BYTE*)n, 2));
    std::vector<std::string> keys, values;
    char name[64];
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name;
        LONG rc = RegEnumKeyExA(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        keys.push_back(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name, type = 0;
        char data[8];
        DWORD cb = sizeof data;
        LONG rc = RegEnumValueA(key_, i, name, &cch, nullptr, &type, (BYTE*)data, &cb);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        EXPECT_STREQ(name, data);
        values.push_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), keys);
    EXPECT_EQ((std::vector<std::string>{"z", "a", "m"}), values);
    DWORD subkeys = 0, nvalues = 0, max_sub = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &nvalues,
                                              &max_name, &max_data, nullptr, nullptr));
    EXPECT_EQ(3u, subkeys);
    EXPECT_EQ(5u, max_sub);
    EXPECT_EQ(3u, nvalues);
    EXPECT_EQ(1u, max_name);
}

TEST_F(Registry, DeleteKeyRefusesSubkeysTreeDeletesAll) {
    HKEY k, deep;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key_, "Top\\Mid\\Leaf", &deep));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(key_, "Top", &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(key_, "Top"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(key_, "Top"));
    HKEY gone;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(key_, "Top", &gone));
    // Handles to what was deleted stay valid handles to a deleted key.
    DWORD v = 1;
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(deep, "v", 0, REG_DWORD, (BYTE*)&v, 4));
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyA(k, "again", &gone));
    RegCloseKey(k);
    RegCloseKey(deep);
    // RegDeleteTree with no subkey empties the key and keeps it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(key_, "A\\B", &k));
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "v", 0, REG_DWORD, (BYTE*)&v, 4));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(key_, nullptr));
    DWORD subkeys = 9, values = 9;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, subkeys);
    EXPECT_EQ(0u, values);
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
}

TEST_F(Registry, ClassesRootIsMachineSoftwareClasses) {
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{WpTest}\\InprocServer32", &k));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)"x.dll", 6));
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{WpTest}\\InprocServer32", 0, KEY_READ, &k));
    char buf[16];
    DWORD cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "", nullptr, nullptr, (BYTE*)buf, &cb));
    EXPECT_STREQ("x.dll", buf);
    RegCloseKey(k);
    LONG len = sizeof buf;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueA(HKEY_CLASSES_ROOT, "CLSID\\{WpTest}\\InprocServer32", buf, &len));
    EXPECT_EQ(6, len);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{WpTest}"));
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(Registry, DamagedFileKeepsWhatItCanAndIsSavedAside) {
    DWORD v = 42;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "Kept", 0, REG_DWORD, (BYTE*)&v, 4));
    std::string file = std::string(getenv("WP_MACHINE")) + "/registry.reg";
    std::string text = ReadAll(file);
    ASSERT_NE(std::string::npos, text.find("\"Kept\" 4 2a000000\n"));
    // Someone else's editor left junk in the file and a line cut short at the end.
    {
        std::ofstream f(file + ".new", std::ios::binary);
        f << text << "[HKEY_CURRENT_USER\\Bad%Z]\n\"x\" 4 zz\ngarbage\n\"Cut\" 4 0a0";
    }
    ASSERT_EQ(0, rename((file + ".new").c_str(), file.c_str()));
    DWORD out = 0, cb = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key_, "Kept", nullptr, nullptr, (BYTE*)&out, &cb));
    EXPECT_EQ(42u, out);
    EXPECT_EQ(4, WpRegistryBadLines());
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "After", 0, REG_DWORD, (BYTE*)&v, 4));
    EXPECT_NE(std::string::npos, ReadAll(file + ".bad").find("garbage")) << "the damaged file is kept aside";
    EXPECT_EQ(0, WpRegistryBadLines());
}

}  // namespace

namespace {

// A machine folder of its own for one test, the process's own restored afterwards.
class FreshMachine {
public:
    FreshMachine() : old_(getenv("WP_MACHINE")) {
        char tmpl[] = "/tmp/wpmachine-fresh-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("WP_MACHINE", dir_.c_str(), 1);
    }
    ~FreshMachine() {
        setenv("WP_MACHINE", old_.c_str(), 1);
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
    const std::string& dir() const { return dir_; }

private:
    std::string old_, dir_;
};

TEST(RegistryMachine, AFreshMachineHasTheStandardKeys) {
    FreshMachine m;
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &k));
    char buf[8];
    DWORD cb = sizeof buf;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "ScreenSaveActive", nullptr, nullptr, (BYTE*)buf, &cb));
    EXPECT_STREQ("1", buf);
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &k));
    RegCloseKey(k);
    // Nothing is written until something changes.
    std::ifstream none(m.dir() + "/registry.reg");
    EXPECT_FALSE(none.good());
}

}  // namespace

namespace {

// Names and data with the file format's own characters come back whole after a fresh read.
TEST(RegistryMachine, AwkwardNamesSurviveTheFile) {
    FreshMachine m;
    const char* names[] = {"100%", "\"quoted\"", "[bracket]", "line\nbreak", "tab\there", "back\\slash", "@"};
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Odd [key] 50%\\\"x\"", &k));
    for (const char* n : names)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, n, 0, REG_SZ, (const BYTE*)n, (DWORD)strlen(n) + 1)) << n;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)"default", 8));
    RegCloseKey(k);

    // Another machine folder and back: the tree is read from the file again.
    {
        FreshMachine other;
        HKEY elsewhere;
        ASSERT_EQ(ERROR_FILE_NOT_FOUND,
                  RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Odd [key] 50%", 0, KEY_READ, &elsewhere));
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ODD [KEY] 50%\\\"X\"", 0, KEY_READ, &k));
    EXPECT_EQ(0, WpRegistryBadLines());
    for (const char* n : names) {
        char buf[32];
        DWORD cb = sizeof buf;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, n, nullptr, nullptr, (BYTE*)buf, &cb)) << n;
        EXPECT_STREQ(n, buf);
    }
    char buf[16];
    DWORD cb = sizeof buf;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "", nullptr, nullptr, (BYTE*)buf, &cb));
    EXPECT_STREQ("default", buf);
    RegCloseKey(k);
}

// A key may be 512 levels below its root and no deeper, as on Windows: the reader refuses deeper
// lines, so a call never makes one.
TEST(RegistryMachine, KeysDeeperThan512LevelsAreNotCreated) {
    FreshMachine m;
    std::string path = "Deep";
    for (int i = 1; i < 512; ++i)
        path += "\\k";
    HKEY k, deeper;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_USERS, path.c_str(), &k));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyA(k, "one more", &deeper));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(k, "one more", 0, KEY_READ, &deeper));
    RegCloseKey(k);
    {
        FreshMachine other;  // and back: the tree is read from the file again
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, path.c_str(), 0, KEY_READ, &k));
    EXPECT_EQ(0, WpRegistryBadLines());
    RegCloseKey(k);
}

// A save the file system refuses is an error, never a success: the caller gets ERROR_CANTWRITE,
// stderr names the step and its cause, and the change is gone, as it is not in the file.
TEST(RegistryMachine, ARefusedSaveIsCantWriteAndIsNotKept) {
    FreshMachine m;
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Refused", &k));
    // A folder where the save's temporary file goes: opening it for writing fails.
    const std::string tmp = m.dir() + "/registry.reg.tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0777));
    DWORD v = 7;
    testing::internal::CaptureStderr();
    LONG rc = RegSetValueExA(k, "Lost", 0, REG_DWORD, (const BYTE*)&v, 4);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ERROR_CANTWRITE, rc);
    EXPECT_NE(std::string::npos, said.find("open of " + tmp + ": " + strerror(EISDIR))) << said;
    DWORD cb = 4;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "Lost", nullptr, nullptr, (BYTE*)&v, &cb));

    ASSERT_EQ(0, rmdir(tmp.c_str()));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Kept", 0, REG_DWORD, (const BYTE*)&v, 4));
    RegCloseKey(k);
    {
        FreshMachine other;  // and back: the tree is read from the file again
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Refused", 0, KEY_READ, &k));
    cb = 4;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Kept", nullptr, nullptr, (BYTE*)&v, &cb));
    cb = 4;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "Lost", nullptr, nullptr, (BYTE*)&v, &cb));
    RegCloseKey(k);
}

}  // namespace
