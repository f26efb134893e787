// The data files on POSIX systems.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/files.h"

namespace files {
namespace {

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string temporary_of(const char* name) { return std::string(name) + ".tmp"; }

std::size_t write_all(int fd, std::string_view bytes, const char* name, bool& ok) {
    std::size_t done = 0;
    ok = true;
    while (done < bytes.size()) {
        if (fails(Step::write, name)) {
            ok = false;
            return done;
        }
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            ok = false;
            return done;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

// The lock of the data directory, open for the whole run.
int g_lock = -1;

}  // namespace

std::optional<std::string> read_file(const char* name, std::size_t limit) {
    const Descriptor file(::open(name, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, limit - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

Replacement write_temporary(const char* name, std::string_view bytes) {
    const std::string temporary = temporary_of(name);
    if (fails(Step::create, name)) return {Replaced::cannot_replace, 0};
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return {Replaced::cannot_replace, 0};

    bool ok = false;
    const std::size_t written = write_all(file.get(), bytes, name, ok);
    if (ok && (fails(Step::sync, name) || ::fsync(file.get()) != 0)) ok = false;
    const bool closed = ::close(file.release()) == 0 && !fails(Step::close, name);
    if (!ok || !closed) {
        ::unlink(temporary.c_str());
        return {Replaced::write_failed, written};
    }
    return {Replaced::yes, written};
}

bool put_in_place(const char* name) {
    const std::string temporary = temporary_of(name);
    if (fails(Step::rename, name) || ::rename(temporary.c_str(), name) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void remove_temporary(const char* name) { ::unlink(temporary_of(name).c_str()); }

void sync_directory() {
    if (fails(Step::sync_directory, ".")) return;
    const Descriptor directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) ::fsync(directory.get());
}

bool lock_data_directory() {
    // Kept open (and so locked) until the process ends.
    const int fd = ::open("library.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // a directory we cannot write to fails at the first save instead
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        g_lock = fd;
        return true;
    }
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return !held_elsewhere;
}

void unlock_data_directory() {
    if (g_lock >= 0) ::close(g_lock);
    g_lock = -1;
}

}  // namespace files
