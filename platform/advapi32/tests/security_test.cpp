// Tokens and privileges, shutdown requests recorded and refused, and the security descriptor a
// named event is created with.
#include <windows.h>
#include <aclapi.h>
#include <sim/syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    char buf[512];
    for (DWORD i = 0; i < WpSysLogCount(); ++i)
        if (WpSysLogGet(i, buf, sizeof buf))
            out.push_back(buf);
    return out;
}

TOKEN_PRIVILEGES One(LPCSTR name, DWORD attributes) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid)) << name;
    tp.Privileges[0].Attributes = attributes;
    return tp;
}

TEST(Security, ShutdownNeedsThePrivilegeAndIsOnlyRecorded) {
    WpSysLogClear();
    char empty[] = "";
    EXPECT_FALSE(InitiateSystemShutdownExA(nullptr, empty, 0, TRUE, FALSE, 0));
    EXPECT_EQ((DWORD)ERROR_PRIVILEGE_NOT_HELD, GetLastError());

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp = One(SE_SHUTDOWN_NAME, SE_PRIVILEGE_ENABLED);
    EXPECT_EQ(19u, tp.Privileges[0].Luid.LowPart);
    SetLastError(12345);
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());

    // Granted now, still never carried out: refused, and not reported as started.
    char msg[] = "bye";
    EXPECT_FALSE(InitiateSystemShutdownExA(nullptr, msg, 30, TRUE, TRUE, SHTDN_REASON_FLAG_PLANNED));
    EXPECT_EQ((DWORD)ERROR_NOT_SUPPORTED, GetLastError());

    // Back off, with the previous state handed back.
    TOKEN_PRIVILEGES off = One(SE_SHUTDOWN_NAME, 0), prev{};
    DWORD len = 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &off, sizeof prev, &prev, &len));
    EXPECT_EQ(1u, prev.PrivilegeCount);
    EXPECT_EQ((DWORD)SE_PRIVILEGE_ENABLED, prev.Privileges[0].Attributes);
    EXPECT_TRUE(CloseHandle(token));

    std::vector<std::string> log = LogLines();
    ASSERT_EQ(5u, log.size());
    EXPECT_NE(std::string::npos, log[0].find("refused: privilege not held"));
    EXPECT_EQ("OpenProcessToken access=0x00000028", log[1]);
    EXPECT_EQ("AdjustTokenPrivileges SeShutdownPrivilege enabled", log[2]);
    EXPECT_NE(std::string::npos, log[3].find("timeout=30 force=1 reboot=1 reason=0x80000000 message=\"bye\""));
    EXPECT_EQ("AdjustTokenPrivileges SeShutdownPrivilege disabled", log[4]);
}

TEST(Security, TokenErrors) {
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
    EXPECT_EQ((DWORD)ERROR_NO_SUCH_PRIVILEGE, GetLastError());
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, u"seshutdownprivilege", &luid));
    EXPECT_EQ(19u, luid.LowPart);

    TOKEN_PRIVILEGES tp = One(SE_SHUTDOWN_NAME, SE_PRIVILEGE_ENABLED);
    EXPECT_FALSE(AdjustTokenPrivileges((HANDLE)(uintptr_t)0x7FF0, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    HANDLE ro;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ro));
    EXPECT_FALSE(AdjustTokenPrivileges(ro, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(ro);

    // A privilege an interactive user does not hold: success, with ERROR_NOT_ALL_ASSIGNED.
    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES debug = One(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED);
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &debug, 0, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_NOT_ALL_ASSIGNED, GetLastError());
    // A previous-state buffer that is too small refuses the whole call.
    TOKEN_PRIVILEGES prev;
    DWORD len = 0;
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 4, &prev, &len));
    EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ((DWORD)sizeof(TOKEN_PRIVILEGES), len);
    CloseHandle(token);
    EXPECT_FALSE(OpenProcessToken((HANDLE)(uintptr_t)0x7FF0, TOKEN_QUERY, &token));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

TEST(Security, DescriptorForANamedEventGrantingInteractiveUsers) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID interactive = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive));
    EXPECT_EQ(12u, GetLengthSid(interactive));

    EXPLICIT_ACCESS_A ea{};
    ea.grfAccessPermissions = SYNCHRONIZE | 0x0002 /* EVENT_MODIFY_STATE */;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    ea.Trustee.ptstrName = (LPSTR)interactive;
    PACL acl = nullptr;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, SetEntriesInAclA(1, &ea, nullptr, &acl));
    ASSERT_NE(nullptr, acl);
    EXPECT_EQ(1, acl->AceCount);
    auto* ace = (ACCESS_ALLOWED_ACE*)(acl + 1);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
    EXPECT_EQ(ea.grfAccessPermissions, ace->Mask);
    EXPECT_TRUE(EqualSid((PSID)&ace->SidStart, interactive));

    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ((DWORD)ERROR_UNKNOWN_REVISION, GetLastError());
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
    BOOL present = FALSE, defaulted = TRUE;
    PACL got = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &got, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    EXPECT_EQ(acl, got);

    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE ev = CreateEventA(&sa, TRUE, FALSE, "Global\\WpSecurityTestEvent");
    ASSERT_NE(nullptr, ev);
    CloseHandle(ev);

    // Names cannot be looked up; a damaged list is refused.
    ea.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    PACL none = (PACL)1;
    EXPECT_EQ((DWORD)ERROR_NONE_MAPPED, SetEntriesInAclA(1, &ea, nullptr, &none));
    EXPECT_EQ(nullptr, none);
    acl->AceCount = 5;
    EXPECT_FALSE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_EQ((DWORD)ERROR_INVALID_ACL, GetLastError());
    LocalFree(acl);
    FreeSid(interactive);
}

}  // namespace
