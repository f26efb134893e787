// A scratch tree for tests that plant hostile entries around a data folder:
// links, FIFOs, directories and files of another account.  Everything such a
// test aims at lies inside the tree, never a real file of the machine.
//
// Root ignores file permissions, so when the tests run as root the program
// runs as the unprivileged account nobody (65534), started from its own copy
// in the tree (the build directory may not be reachable for that account).
// Tests that need a second account skip themselves when there is none.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/library_run.h"

namespace testing_support {

// True when the tests may run the program as another account than their
// own (they run as root), so that permissions are what the program meets.
bool runs_as_other_account();

// Why a test that needs that account is skipped.
inline constexpr std::string_view kNeedsRoot =
    "needs a second account: permissions only bind the program when the tests run as root and start it as nobody";

class Scratch {
public:
    // A tree under /tmp, searchable by all, with the program copied in.
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Outside any data folder, the program's account's own: a private file,
    // an empty directory, and a name with nothing there.
    std::filesystem::path victim() const { return path_ / "outside" / "victim"; }
    std::filesystem::path directory() const { return path_ / "outside" / "directory"; }
    std::filesystem::path absent() const { return path_ / "outside" / "absent"; }

    // The account the program runs as: nobody under root, else our own.
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Gives `entry` (not followed when it is a link) to that account.
    void hand_over(const std::filesystem::path& entry) const;

    // Runs the program in `folder` (which that account may enter) with
    // `input`, killed after `timeout_seconds`.  `through`, when given, is a
    // command line the program is started through (for example a
    // resource limit: "/usr/bin/prlimit --fsize=10000 --"), whose starter
    // script appears in the tree's bin/ at its first use.
    Run run(const LibraryDir& folder, std::string_view input, int timeout_seconds = 5,
            const std::string& through = "") const;

private:
    // The script that starts the program (made once: the tree stays as it
    // is while a test looks at it).
    std::filesystem::path starter(const std::string& through) const;

    std::filesystem::path path_;
    uid_t uid_;
    gid_t gid_;
};

// What another account plants at a name the program uses.
enum class Entry {
    link_to_file,       // to the scratch tree's victim
    dangling_link,      // to its absent name
    link_to_directory,  // to its empty directory
    link_to_dev_zero,
    fifo,
    directory,
    unreadable_file,  // a regular file of another account, mode 0600
    read_only_file,   // a regular file of another account, mode 0644
    locked_out_file,  // a regular file of the program's account, mode 0000
    open_to_all_file, // a regular file of the program's account, mode 0666
};

const char* entry_name(Entry entry);

// Whether the entry needs a second account (see kNeedsRoot).
bool needs_other_account(Entry entry);

// Plants `entry` at `at`; a planted file holds `bytes`.
void plant(Entry entry, const std::filesystem::path& at, const Scratch& scratch, std::string_view bytes);

// What a test can see of a tree without following a link or opening a FIFO
// or a device: per entry (its path relative to the root) the kind, the
// permission bits, the owner, and a regular file's bytes or a link's target.
using Tree = std::map<std::string, std::string>;

// Every entry under `root`, leaving out the subtree `except` when given.
Tree snapshot(const std::filesystem::path& root, const std::filesystem::path& except = {});

// The entries that differ between two snapshots, one per line; empty when
// they are the same.
std::string differences(const Tree& before, const Tree& after);

// A regular file's bytes as a snapshot shows them (kind, bits and owner).
std::string regular_entry(std::string_view bytes, unsigned mode, uid_t owner);

}  // namespace testing_support
