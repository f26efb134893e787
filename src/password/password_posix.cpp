// The platform layer of the administrator password for POSIX systems: the
// only place that calls OpenSSL and the POSIX file API.  A Windows variant
// (BCryptDeriveKeyPBKDF2, BCryptGenRandom, MoveFileExW) implements the same
// functions in a file of its own.
#include "password/admin_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// Closes the descriptor on every path; close() reports late write errors, so
// the success path closes explicitly and checks.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool sync_directory(const std::filesystem::path& directory) {
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    const bool synced = ::fsync(dir.get()) == 0;
    return dir.close() && synced;
}

}  // namespace

bool replace_file_atomically(const std::string& name, std::string_view contents) {
    const std::filesystem::path target(name);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";

    // A hidden name next to the target, so rename() stays on one file system.
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for
    // "." + std::string.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    const std::string pattern = (directory / hidden).string();
    std::vector<char> temp_name(pattern.begin(), pattern.end());
    temp_name.push_back('\0');

    // mkostemp creates the file exclusively with mode 0600.
    Descriptor file(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (file.get() < 0) return false;

    // fchmod as well: the mode must not depend on the umask.
    bool written = ::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0 &&
                   write_all(file.get(), contents) && ::fsync(file.get()) == 0;
    written = file.close() && written;
    if (!written || std::rename(temp_name.data(), target.c_str()) != 0) {
        ::unlink(temp_name.data());
        return false;
    }
    return sync_directory(directory);
}

}  // namespace admin
