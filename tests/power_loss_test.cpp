// Crash states after a power loss, enumerated from a model of what a disk
// keeps, for real saves of the program.
//
// A save is recorded through the files layer's hook: every create, write,
// fsync, rename, remove and directory fsync, with its bytes.  The record is
// replayed into the weakest model POSIX and the journaling file systems
// allow: a file's bytes are durable up to its last fsync, and later writes
// may be lost, kept, cut short (at 0, at each record boundary, in the middle
// of a record) or zero-filled; a directory entry (create, rename, remove)
// is durable only once the directory was fsynced after it, and before that
// any subset of those entries may survive.  Every state the model allows at
// every point of the save is written into a fresh directory and the program
// is started on it; then the four files must be byte for byte the state
// before the save or the state after it, and nothing else may be left in
// the directory.
//
// A checker that cannot fail proves nothing: the last test replays the same
// save with the directory fsync before the commit record taken out, as an
// earlier recipe did it, and expects the checker to find wrong states.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "support/records.h"
#include "support/session.h"

namespace {

struct Op {
    files::Step step;
    std::string name;
    std::string target;
    std::string bytes;
};

std::vector<Op> g_ops;
std::size_t g_fail_rename = SIZE_MAX;  // which rename fails (counted from 0)
std::size_t g_renames = 0;

bool record_op(const files::Operation& operation) {
    g_ops.push_back({operation.step, std::string(operation.name), std::string(operation.target),
                     std::string(operation.bytes)});
    if (operation.step == files::Step::rename && g_renames++ == g_fail_rename) {
        g_ops.pop_back();  // it never happened
        return true;
    }
    return false;
}

// --- The model ---------------------------------------------------------------

struct Inode {
    std::string durable;  // the bytes as of the last fsync
    std::string current;
};

struct DirectoryOp {
    files::Step step;  // create, rename or remove
    std::string name;
    std::string target;
    int inode;
};

struct Disk {
    std::vector<Inode> inodes;
    std::map<std::string, int> durable_entries;  // as of the last directory fsync
    std::map<std::string, int> entries;          // what the program sees
    std::vector<DirectoryOp> pending;            // since the last directory fsync
};

void apply(std::map<std::string, int>& entries, const DirectoryOp& op) {
    switch (op.step) {
    case files::Step::create:
        entries[op.name] = op.inode;
        break;
    case files::Step::rename:
        entries[op.target] = op.inode;
        if (auto at = entries.find(op.name); at != entries.end() && at->second == op.inode) entries.erase(at);
        break;
    case files::Step::remove:
        if (auto at = entries.find(op.name); at != entries.end() && at->second == op.inode) entries.erase(at);
        break;
    default:
        break;
    }
}

void step(Disk& disk, const Op& op) {
    const auto inode_of = [&](const std::string& name) { return disk.entries.at(name); };
    switch (op.step) {
    case files::Step::create: {
        disk.inodes.push_back({});
        const DirectoryOp entry{op.step, op.name, {}, static_cast<int>(disk.inodes.size() - 1)};
        apply(disk.entries, entry);
        disk.pending.push_back(entry);
        break;
    }
    case files::Step::write:
        disk.inodes[static_cast<std::size_t>(inode_of(op.name))].current += op.bytes;
        break;
    case files::Step::sync: {
        Inode& inode = disk.inodes[static_cast<std::size_t>(inode_of(op.name))];
        inode.durable = inode.current;
        break;
    }
    case files::Step::rename:
    case files::Step::remove: {
        const DirectoryOp entry{op.step, op.name, op.target, inode_of(op.name)};
        apply(disk.entries, entry);
        disk.pending.push_back(entry);
        break;
    }
    case files::Step::sync_directory:
        disk.durable_entries = disk.entries;
        disk.pending.clear();
        break;
    case files::Step::close:
        break;
    }
}

std::size_t record_size_of(const std::string& name) {
    if (name.starts_with("bookdate.txt")) return 280;
    if (name.starts_with("userdate.txt")) return 5688;
    return 0;  // count files and commit records: cut at 0 and in the middle
}

// What an inode's bytes may be after the power loss.
std::vector<std::string> contents_after_loss(const Inode& inode, const std::string& name) {
    if (inode.durable == inode.current) return {inode.current};
    std::set<std::string> kinds{inode.current, inode.durable, std::string(inode.current.size(), '\0')};
    const std::string& bytes = inode.current;
    std::vector<std::size_t> cuts{0, bytes.size() / 2};
    if (const std::size_t size = record_size_of(name); size > 0) {
        for (std::size_t at = 0; at < bytes.size(); at += size) {
            cuts.push_back(at);
            cuts.push_back(std::min(bytes.size(), at + size / 2));
        }
    }
    for (const std::size_t cut : cuts) kinds.insert(bytes.substr(0, cut));
    return {kinds.begin(), kinds.end()};
}

using State = std::map<std::string, std::string>;  // name -> bytes

// Every state the disk may show after a power loss at this point.
std::vector<State> crash_states(const Disk& disk) {
    std::set<State> states;
    const std::size_t subsets = std::size_t{1} << disk.pending.size();
    for (std::size_t subset = 0; subset < subsets; ++subset) {
        std::map<std::string, int> entries = disk.durable_entries;
        for (std::size_t i = 0; i < disk.pending.size(); ++i) {
            if ((subset >> i & 1U) != 0) apply(entries, disk.pending[i]);
        }
        // Each entry's possible contents, combined one entry at a time.
        std::vector<State> partial{State{}};
        for (const auto& [name, inode] : entries) {
            std::vector<State> next;
            for (const std::string& bytes : contents_after_loss(disk.inodes[static_cast<std::size_t>(inode)], name)) {
                for (State state : partial) {
                    state[name] = bytes;
                    next.push_back(std::move(state));
                }
            }
            partial.swap(next);
        }
        states.insert(partial.begin(), partial.end());
    }
    return {states.begin(), states.end()};
}

session::Files data_files_of(const State& state) {
    session::Files files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const auto at = state.find(session::data_files[i]); at != state.end()) files[i] = at->second;
    }
    return files;
}

State state_of(const session::Directory& directory) {
    State state;
    for (const char* name : session::data_files) {
        if (const auto bytes = directory.read(name)) state[name] = *bytes;
    }
    return state;
}

struct Findings {
    std::size_t points = 0;
    std::size_t states = 0;
    std::size_t wrong = 0;
    std::string first_wrong;
};

// Replays `ops` from `before` and starts the program on every crash state.
Findings check(const std::vector<Op>& ops, const State& before, const session::Files& after) {
    Disk disk;
    for (const auto& [name, bytes] : before) {
        disk.inodes.push_back({bytes, bytes});
        disk.entries[name] = static_cast<int>(disk.inodes.size() - 1);
    }
    disk.durable_entries = disk.entries;
    const session::Files old_files = data_files_of(before);

    Findings findings;
    std::set<State> tried;
    for (std::size_t point = 0; point <= ops.size(); ++point) {
        if (point > 0) step(disk, ops[point - 1]);
        ++findings.points;
        for (const State& state : crash_states(disk)) {
            if (!tried.insert(state).second) continue;
            ++findings.states;
            const session::Directory directory;
            directory.write("library.conf", fuzzing::conf_text());
            for (const auto& [name, bytes] : state) {
                directory.write(name, bytes);
                // The program's own temporaries are private; a recovery trusts no other.
                ::chmod((directory.path() / name).c_str(), 0600);
            }
            const session::Result started = directory.run("0\n");
            const session::Files found = directory.files();
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
                if (entry.path().extension() == ".tmp") left.push_back(entry.path().filename().string());
            }
            const bool right = started.exit_code == 0 && (found == old_files || found == after) && left.empty();
            if (!right) {
                ++findings.wrong;
                if (findings.first_wrong.empty()) {
                    findings.first_wrong = "after step " + std::to_string(point) + ": " +
                                           (left.empty() ? "the files are neither the old nor the new ones"
                                                         : left.front() + " left behind");
                }
            }
        }
    }
    return findings;
}

// --- The saves ----------------------------------------------------------------

struct Recorded {
    State before;
    std::vector<Op> ops;
    session::Files after;
};

// Runs `input` on the sample library with every operation recorded;
// `fail_rename` makes that rename fail.
Recorded record(const std::string& input, std::size_t fail_rename = SIZE_MAX) {
    const session::Directory directory;
    directory.write("library.conf", fuzzing::conf_text());
    directory.write(records::sample_library());
    Recorded recorded;
    recorded.before = state_of(directory);
    g_ops.clear();
    g_renames = 0;
    g_fail_rename = fail_rename;
    EXPECT_EQ(directory.run(input, record_op).exit_code, 0);
    g_fail_rename = SIZE_MAX;
    recorded.ops = g_ops;
    // The state the save leads to, once the next start has finished it.
    EXPECT_EQ(directory.run("0\n").exit_code, 0);
    recorded.after = directory.files();
    return recorded;
}

void expect_sound(const Recorded& recorded, const char* what) {
    const Findings findings = check(recorded.ops, recorded.before, recorded.after);
    std::printf("%s: %zu operations, %zu crash points, %zu distinct crash states, %zu wrong\n", what,
                recorded.ops.size(), findings.points, findings.states, findings.wrong);
    EXPECT_GT(findings.states, findings.points);
    EXPECT_EQ(findings.wrong, 0U) << findings.first_wrong;
}

// A borrow: the main-menu save changes all four files (the sign-in save
// before it rewrites the readers as they were).
const std::string kBorrow = "1\nli\n2\n1\nB2\nY\n0\n0\n";
// A registration: the save of the two reader files.
const std::string kRegistration = "2\nzhao n c s\n0\n";

TEST(PowerLoss, SaveOfAllFourFiles) {
    const Recorded borrow = record(kBorrow);
    ASSERT_NE(data_files_of(borrow.before)[1], borrow.after[1]) << "the catalogue must change";
    ASSERT_NE(data_files_of(borrow.before)[3], borrow.after[3]) << "the readers must change";
    expect_sound(borrow, "save of four files");
}

TEST(PowerLoss, SaveOfTheTwoReaderFiles) {
    const Recorded registration = record(kRegistration);
    ASSERT_NE(data_files_of(registration.before)[3], registration.after[3]);
    expect_sound(registration, "save of the reader files");
}

TEST(PowerLoss, SaveWhoseThirdRenameFails) {
    // The sign-in save renames two files; its third rename is the borrow
    // save's first, so count from there: the borrow's third is the fifth.
    const Recorded failed = record(kBorrow, 4);
    ASSERT_NE(data_files_of(failed.before)[3], failed.after[3]);
    expect_sound(failed, "save whose third rename fails");
}

TEST(PowerLoss, CheckerFindsTheFaultOfARecordWrittenBeforeItsTemporariesAreDurable) {
    Recorded borrow = record(kBorrow);
    // Drop each save's directory fsync that comes right before its commit
    // record is created: the record may then outlive a temporary it names.
    std::vector<Op> weakened;
    for (std::size_t i = 0; i < borrow.ops.size(); ++i) {
        const bool before_record = borrow.ops[i].step == files::Step::sync_directory && i + 1 < borrow.ops.size() &&
                                   borrow.ops[i + 1].step == files::Step::create &&
                                   borrow.ops[i + 1].name.starts_with("library.commit.");
        if (!before_record) weakened.push_back(borrow.ops[i]);
    }
    ASSERT_LT(weakened.size(), borrow.ops.size());
    const Findings findings = check(weakened, borrow.before, borrow.after);
    std::printf("weakened recipe: %zu crash states, %zu wrong (%s)\n", findings.states, findings.wrong,
                findings.first_wrong.c_str());
    EXPECT_GT(findings.wrong, 0U);
}

}  // namespace
