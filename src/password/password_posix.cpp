// The administrator password's crypto on POSIX systems: the only place that
// calls OpenSSL.  password_windows.cpp implements the same functions with
// the system's CNG.
#include "password/admin_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace admin {

bool pbkdf2_sha256(std::string_view password, std::span<const unsigned char> salt,
                   unsigned iterations, std::span<unsigned char, digest_size> out) {
    if (iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX) {
        return false;
    }
    // An empty view may carry a null pointer; give OpenSSL a real one.
    static constexpr char no_password[] = "";
    static constexpr unsigned char no_salt[1] = {};
    const char* password_bytes = password.empty() ? no_password : password.data();
    const unsigned char* salt_bytes = salt.empty() ? no_salt : salt.data();
    const bool derived =
        PKCS5_PBKDF2_HMAC(password_bytes, static_cast<int>(password.size()), salt_bytes,
                          static_cast<int>(salt.size()), static_cast<int>(iterations),
                          EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
    if (!derived) cleanse(out);
    return derived;
}

bool random_bytes(std::span<unsigned char> out) {
    if (out.size() > INT_MAX) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool equal_in_constant_time(std::span<const unsigned char, digest_size> a,
                            std::span<const unsigned char, digest_size> b) {
    return CRYPTO_memcmp(a.data(), b.data(), digest_size) == 0;
}

void cleanse(std::span<unsigned char> bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace admin
