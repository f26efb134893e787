// The administrator password's crypto on Windows: the only place that calls
// the system's CNG.  It derives the same PBKDF2-HMAC-SHA256 digests as the
// POSIX build, so one library.conf serves both.
#include "password/admin_password.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <cstddef>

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

}  // namespace admin
