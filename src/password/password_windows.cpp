// The platform layer of the administrator password for Windows: the only
// place that calls the system's CNG crypto API and its file API.  It derives
// the same PBKDF2-HMAC-SHA256 digests as the POSIX build, so one library.conf
// serves both.
#include "password/admin_password.h"

#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

namespace admin {

namespace {

constexpr NTSTATUS kSuccess = 0;

// An algorithm provider that closes itself.
class Algorithm {
public:
    Algorithm(const wchar_t* name, ULONG flags) {
        if (BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags) != kSuccess) handle_ = nullptr;
    }
    ~Algorithm() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    [[nodiscard]] BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

bool pbkdf2_sha256(std::string_view password, std::span<const unsigned char> salt,
                   unsigned iterations, std::span<unsigned char, digest_size> out) {
    if (iterations == 0 || password.size() > ULONG_MAX || salt.size() > ULONG_MAX) return false;
    const Algorithm hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (hmac.get() == nullptr) return false;
    // An empty view may carry a null pointer; give CNG a real one.  CNG
    // takes non-const pointers but only reads the password and the salt.
    static unsigned char nothing[1] = {};
    auto* password_bytes =
        password.empty() ? nothing : reinterpret_cast<unsigned char*>(const_cast<char*>(password.data()));
    auto* salt_bytes = salt.empty() ? nothing : const_cast<unsigned char*>(salt.data());
    const bool derived =
        BCryptDeriveKeyPBKDF2(hmac.get(), password_bytes, static_cast<ULONG>(password.size()), salt_bytes,
                              static_cast<ULONG>(salt.size()), iterations, out.data(),
                              static_cast<ULONG>(out.size()), 0) == kSuccess;
    if (!derived) cleanse(out);
    return derived;
}

bool random_bytes(std::span<unsigned char> out) {
    if (out.size() > ULONG_MAX) return false;
    return BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == kSuccess;
}

bool equal_in_constant_time(std::span<const unsigned char, digest_size> a,
                            std::span<const unsigned char, digest_size> b) {
    // Every byte is looked at; volatile keeps the compiler from stopping at
    // the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < digest_size; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

void cleanse(std::span<unsigned char> bytes) { SecureZeroMemory(bytes.data(), bytes.size()); }

namespace {

// Closes the handle on every path; the success path closes explicitly and
// checks.
class File {
public:
    explicit File(HANDLE handle) : handle_(handle) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    [[nodiscard]] HANDLE get() const { return handle_; }
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30U));
        DWORD written = 0;
        if (WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// The text form of the user this program runs as, e.g. "S-1-5-21-...".
std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    std::wstring text;
    wchar_t* sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid) != 0) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// The security descriptor that stands for mode 0600: a protected access
// list (nothing inherited from the directory) that lets in only this user,
// to read, write and replace the file, and the system (as root on POSIX).
class OwnerOnly {
public:
    OwnerOnly() {
        const std::wstring user = current_user_sid();
        const std::wstring text = L"D:P(A;;FRFWSD;;;" + user + L")(A;;FA;;;SY)";
        if (user.empty() || ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr) == 0) {
            descriptor_ = nullptr;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    [[nodiscard]] bool valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// A temporary name beside the target (hidden by its leading dot, as on
// POSIX, but with normal attributes: the target takes them over), unused so
// far.
HANDLE create_temporary(const std::filesystem::path& target, SECURITY_ATTRIBUTES* attributes,
                        std::filesystem::path& name) {
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::array<unsigned char, 6> suffix{};
        if (!random_bytes(suffix)) return INVALID_HANDLE_VALUE;
        std::wstring hidden = L".";
        hidden += target.filename().wstring();
        hidden += L'.';
        for (const unsigned char byte : suffix) {
            hidden += L"0123456789abcdef"[byte >> 4U];
            hidden += L"0123456789abcdef"[byte & 0x0FU];
        }
        name = directory / hidden;
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool replace_file_atomically(const std::string& name, std::string_view contents) {
    const std::filesystem::path target(name);
    OwnerOnly owner_only;
    if (!owner_only.valid()) return false;
    std::filesystem::path temporary;
    File file(create_temporary(target, owner_only.attributes(), temporary));
    if (file.get() == INVALID_HANDLE_VALUE) return false;

    bool written = write_all(file.get(), contents) && FlushFileBuffers(file.get()) != 0;
    written = file.close() && written;
    // The moved file keeps its own access list.  Write-through: the call
    // returns once the rename is on the disk, the directory included.
    if (!written || MoveFileExW(temporary.c_str(), target.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace admin
