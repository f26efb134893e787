// library-data's system needs on POSIX systems.  Paths are bytes, passed on
// as they are; there is no association of file types with programs to use.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "console/encoding.h"
#include "console/terminal.h"
#include "data_tool/system.h"
#include "os/posix_io.h"

namespace data_tool::system {

// POSIX streams make no difference between text and binary, so there is no mode to set.
void start() {}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> found;
    for (int i = 1; i < argc; ++i) found.emplace_back(argv[i]);
    return found;
}

std::string path_text(std::string_view path) {
    // The locale's bytes: UTF-8 where the terminal speaks it, else GBK.
    if (console::terminal::speaks_utf8()) return std::string(path);
    return console::encoding::gbk_to_utf8(path).utf8;
}

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool write_output(std::string_view bytes) { return posix_io::write_all(STDOUT_FILENO, bytes) == bytes.size(); }

void write_error(std::string_view bytes) { (void)posix_io::write_all(STDERR_FILENO, bytes); }

UserFile read_user_file(std::string_view path, std::size_t limit) {
    UserFile file;
    // A string_view need not end in NUL, which open requires.
    const std::string name(path);
    const posix_io::Descriptor descriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.valid()) {
        // ENOTDIR means that a part of the path taken for a folder is a file, as in "list.csv/x",
        // so nothing can exist there.
        file.state = errno == ENOENT || errno == ENOTDIR ? Read::missing : Read::unreadable;
        return file;
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        file.state = Read::unreadable;
        return file;
    }
    // Opening a directory for reading succeeds and only read would fail, so it is told apart here.
    // Asking the descriptor rather than the path describes the very thing that was opened.
    if (S_ISDIR(status.st_mode)) {
        file.state = Read::not_a_file;
        return file;
    }
    // Anything else that reads (a pipe such as /dev/stdin included) is read
    // to its end, up to one byte past the limit.
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(descriptor.get(), buffer.data(), buffer.size());
        // A signal arrived before any byte was read; nothing is lost by asking again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            file.state = Read::unreadable;
            return file;
        }
        if (got == 0) break;
        file.bytes.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked after each append, so at most one buffer beyond the limit is ever held. With a
        // limit of 100000, reads of 65536 and 34464 bytes pass, and one byte more gives too_large.
        if (file.bytes.size() > limit) {
            file.state = Read::too_large;
            file.bytes.clear();
            return file;
        }
    }
    file.state = Read::ok;
    return file;
}

ScratchFolder::ScratchFolder() {
    const char* temporary = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over for /tmp, so path_ does not depend on the working
    // directory.
    std::string pattern = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    pattern += "/library-data.XXXXXX";
    // mkdtemp replaces the X's in place with a name it has just created, open to this user alone.
    // On failure path_ stays empty, which is what made() tests.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

// rmdir takes only an empty folder, so the file goes first; if take_file already removed it, the
// unlink does nothing.
ScratchFolder::~ScratchFolder() {
    if (!made()) return;
    (void)::unlink(file().c_str());
    (void)::rmdir(path_.c_str());
}

std::string ScratchFolder::file() const { return path_ + "/workbook"; }

std::string ScratchFolder::library_temporaries() const { return path_; }

std::optional<std::string> ScratchFolder::take_file() {
    if (!made()) return std::nullopt;
    const std::string name = file();
    // O_NOFOLLOW makes a symbolic link under this name fail to open. The name is removed right
    // after opening, so each return below leaves it gone, while the open descriptor still reads
    // the bytes.
    const posix_io::Descriptor descriptor(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    (void)::unlink(name.c_str());
    if (!descriptor.valid()) return std::nullopt;
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(descriptor.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // Part of a file is not handed out: an error midway gives nullopt, while an empty file
        // gives an empty string.
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::string full_path(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    std::array<char, PATH_MAX> directory{};
    if (::getcwd(directory.data(), directory.size()) == nullptr) return std::string(path);
    std::string full(directory.data());
    // Only the root directory already ends in a slash: "/" and "a.csv" give "/a.csv".
    if (!full.ends_with('/')) full.push_back('/');
    return full + std::string(path);
}

Opened open_with_program(std::string_view) { return Opened::unsupported; }

// The command line names the folder here.
ChosenFolder choose_folder() { return {}; }

}  // namespace data_tool::system
