/*
 * Builds a temporary tree with a copy of the program, its start scripts and targets for planted
 * links, and describes directory trees as text so that two states can be compared. The account is
 * chosen once, at construction; hand_over gives entries to it and starter switches to it. The
 * pieces fit together in the order plant, snapshot, run, snapshot, differences.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The mask drops the file type bits: st_mode 0100644 gives "0644". Four digits and the terminator
// fit the eight bytes.
std::string octal(unsigned mode) {
    std::array<char, 8> text{};
    (void)std::snprintf(text.data(), text.size(), "%04o", mode & 07777U);
    return text.data();
}

std::string regular_bytes(const fs::path& path) {
    // O_NOFOLLOW and O_NONBLOCK matter if the entry was replaced after walk's lstat: a link is
    // refused, and opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "(unreadable)";
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

void walk(const fs::path& root, const fs::path& at, const fs::path& except, Tree& tree) {
    // With an error code, a directory that cannot be opened yields no entries instead of throwing;
    // it is still listed itself by the level above.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(at, error)) {
        const fs::path& path = entry.path();
        // Skipping here leaves out the entry and all below it. Paths are compared as spelled, so
        // `except` has to begin with the root just as it was passed to snapshot.
        if (!except.empty() && path == except) continue;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        const std::string name = path.lexically_relative(root).string();
        const std::string common = " " + octal(status.st_mode) + " uid=" + std::to_string(status.st_uid);
        if (S_ISREG(status.st_mode)) {
            tree[name] = regular_entry(regular_bytes(path), status.st_mode, status.st_uid);
        } else if (S_ISLNK(status.st_mode)) {
            tree[name] = "link ->" + fs::read_symlink(path, error).string();
        } else if (S_ISDIR(status.st_mode)) {
            tree[name] = "directory" + common;
            walk(root, path, except, tree);
        } else if (S_ISFIFO(status.st_mode)) {
            tree[name] = "fifo" + common;
        } else {
            tree[name] = "other" + common;
        }
    }
}

}  // namespace

bool runs_as_other_account() { return ::geteuid() == 0; }

Scratch::Scratch()
    : uid_(runs_as_other_account() ? kNobody : ::getuid()), gid_(runs_as_other_account() ? kNobody : ::getgid()) {
    // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path afterwards.
    std::string pattern = "/tmp/library-scratch-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    // mkdtemp creates the directory with mode 0700, which would keep the other account from
    // reaching bin/ and outside/.
    fs::permissions(path_, fs::perms(0755));
    fs::create_directory(path_ / "bin");
    fs::permissions(path_ / "bin", fs::perms(0755));
    fs::copy_file(program_path(), path_ / "bin" / "library");
    fs::permissions(path_ / "bin" / "library", fs::perms(0755));
    fs::create_directory(path_ / "outside");
    hand_over(path_ / "outside");
    std::ofstream(victim()) << "a private file of the program's account\n";
    fs::permissions(victim(), fs::perms(0600));
    hand_over(victim());
    fs::create_directory(directory());
    hand_over(directory());
    (void)starter("");
}

Scratch::~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Without root this sets the ids the entry already has; lchown changes a link itself, not its
// target.
void Scratch::hand_over(const fs::path& entry) const {
    if (::lchown(entry.c_str(), uid_, gid_) != 0) throw std::runtime_error("lchown " + entry.string());
}

// A starter script: the run's child is this very process once it execs,
// so a kill at the time limit reaches the program.
fs::path Scratch::starter(const std::string& through) const {
    std::string command = "exec ";
    if (runs_as_other_account()) {
        // setpriv comes before `through`, so a command such as prlimit already runs as the
        // unprivileged account and its limit carries over to the program.
        command += "/usr/bin/setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
                   " --clear-groups -- ";
    }
    if (!through.empty()) command += through + " ";
    command += (path_ / "bin" / "library").string() + "\n";
    // The name comes from the command's hash, so the same `through` finds its script again and a
    // second run adds nothing to the tree. The constructor makes the plain one in advance.
    const fs::path script = path_ / "bin" / ("start-" + std::to_string(std::hash<std::string>{}(command)));
    if (!fs::exists(script)) {
        std::ofstream(script) << "#!/bin/sh\n" << command;
        fs::permissions(script, fs::perms(0755));
    }
    return script;
}

Run Scratch::run(const LibraryDir& folder, std::string_view input, int timeout_seconds,
                 const std::string& through) const {
    return folder.run_program(starter(through).string(), input, {}, timeout_seconds);
}

const char* entry_name(Entry entry) {
    switch (entry) {
        case Entry::link_to_file: return "link_to_file";
        case Entry::dangling_link: return "dangling_link";
        case Entry::link_to_directory: return "link_to_directory";
        case Entry::link_to_dev_zero: return "link_to_dev_zero";
        case Entry::fifo: return "fifo";
        case Entry::directory: return "directory";
        case Entry::unreadable_file: return "unreadable_file";
        case Entry::read_only_file: return "read_only_file";
        case Entry::locked_out_file: return "locked_out_file";
        case Entry::open_to_all_file: return "open_to_all_file";
    }
    return "?";
}

// These two keep the test's own account as owner. Without root that is also the program's account,
// and the owner bits in 0600 and 0644 would let it read and write.
bool needs_other_account(Entry entry) { return entry == Entry::unreadable_file || entry == Entry::read_only_file; }

void plant(Entry entry, const fs::path& at, const Scratch& scratch, std::string_view bytes) {
    // The mode is set after the bytes are written, since a file already at mode 0 could not be
    // opened for writing without root; this also makes the mode independent of the umask.
    const auto write = [&](unsigned mode) {
        std::ofstream(at, std::ios::binary) << bytes;
        fs::permissions(at, fs::perms(mode));
    };
    switch (entry) {
        case Entry::link_to_file: fs::create_symlink(scratch.victim(), at); break;
        case Entry::dangling_link: fs::create_symlink(scratch.absent(), at); break;
        case Entry::link_to_directory: fs::create_directory_symlink(scratch.directory(), at); break;
        case Entry::link_to_dev_zero: fs::create_symlink("/dev/zero", at); break;
        case Entry::fifo:
            if (::mkfifo(at.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + at.string());
            break;
        case Entry::directory: fs::create_directory(at); break;
        case Entry::unreadable_file: write(0600); break;
        case Entry::read_only_file: write(0644); break;
        case Entry::locked_out_file:
        case Entry::open_to_all_file:
            write(entry == Entry::locked_out_file ? 0 : 0666);
            scratch.hand_over(at);
            break;
    }
}

Tree snapshot(const fs::path& root, const fs::path& except) {
    Tree tree;
    walk(root, root, except, tree);
    return tree;
}

// The first line describes the file and the bytes follow it, which lets differences cut an entry
// at its first newline. Only the permission bits of `mode` count, so a full st_mode and a plain
// 0644 give the same text.
std::string regular_entry(std::string_view bytes, unsigned mode, uid_t owner) {
    return "file " + octal(mode) + " uid=" + std::to_string(owner) + " size=" + std::to_string(bytes.size()) +
           "\n" + std::string(bytes);
}

// The first pass reports names that are gone or changed, the second those that are new, each in
// the map's name order.
std::string differences(const Tree& before, const Tree& after) {
    // The first line of an entry says what it is; bytes are not printed.
    const auto heading = [](const std::string& entry) { return entry.substr(0, entry.find('\n')); };
    std::string found;
    for (const auto& [name, entry] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            found += name + ": gone (was " + heading(entry) + ")\n";
        } else if (now->second != entry) {
            // When both headings agree, the bytes must differ: "abc" replaced by "abd" keeps
            // size=3, and without the suffix the line would show two equal descriptions.
            found += name + ": " + heading(entry) + " became " + heading(now->second) +
                     (heading(entry) == heading(now->second) ? " with other bytes" : "") + "\n";
        }
    }
    for (const auto& [name, entry] : after) {
        if (!before.contains(name)) found += name + ": appeared (" + heading(entry) + ")\n";
    }
    return found;
}

}  // namespace testing_support
