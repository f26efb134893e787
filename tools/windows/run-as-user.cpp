// run-as-user PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM as the same account without its administrator rights: with
// a restricted copy of this process's token in which the Administrators
// group is deny-only, as Windows' own UAC gives a program that is not run
// elevated.  Waits for it and ends with its exit code (125 when it could not
// be started).  tools/test-windows-installer builds it with MinGW and uses
// it to install and uninstall as a user who is not an administrator.

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

int fail(const wchar_t* what) {
    std::fwprintf(stderr, L"run-as-user: %ls failed (error %lu)\n", what, GetLastError());
    return 125;
}

// The command line after this program's own name, as it was given.
std::wstring rest_of_command_line() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line != L'\0'; ++line) {
        if (*line == L'"') quoted = !quoted;
        if (!quoted && (*line == L' ' || *line == L'\t')) break;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

int wmain(int argc, wchar_t**) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: run-as-user PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token) == 0) return fail(L"OpenProcessToken");
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &administrators) == 0) {
        return fail(L"AllocateAndInitializeSid");
    }
    SID_AND_ATTRIBUTES deny_only{administrators, 0};
    HANDLE restricted = nullptr;
    if (CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 1, &deny_only, 0, nullptr, 0, nullptr, &restricted) ==
        0) {
        return fail(L"CreateRestrictedToken");
    }
    std::wstring command = rest_of_command_line();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessAsUserW(restricted, nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process) == 0) {
        return fail(L"CreateProcessAsUserW");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 125;
    GetExitCodeProcess(process.hProcess, &exit_code);
    return static_cast<int>(exit_code);
}
