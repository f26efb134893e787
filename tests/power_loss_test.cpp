// Crash states after a power loss, enumerated from a model of what a disk
// keeps, for real saves of the program.
//
// A save is recorded through the files layer's hook: every create, write
// (appended, or in place at an offset), cut, fsync, rename, remove and
// directory fsync, with its bytes; the start after it, which finishes an
// unfinished save, is recorded too, so a crash during the recovery is one
// more crash point.  The record is replayed into the weakest model POSIX
// and the journaling file systems allow: a file's bytes are durable up to
// its last fsync.  Later appends to a new file may be lost, kept, cut short
// (at 0, at each record boundary, in the middle of a record) or
// zero-filled; each later write into an existing file may be lost (its old
// bytes stay), kept, kept in part, or, where it lengthens the file, read
// as zeros, and a cut may be lost or kept.  A directory entry (create,
// rename, remove) is durable only once the directory was fsynced after it,
// and before that any subset of those entries may survive.  Every state
// the model allows at every point is written into a fresh directory and
// the program is started on it; then the four files must be byte for byte
// the state before the save or the state after it, and nothing else may be
// left in the directory.
//
// The hook is asked before each step, so a step it was told of might never
// reach the system: each recorded save is therefore run once more as the
// real program under strace, and the model's syncs, writes in place, cuts,
// renames and removals must be, one for one and in order, the system calls
// the program made.
//
// A checker that cannot fail proves nothing: the last tests replay the
// same saves with the recipe weakened (the directory fsync before the
// commit record taken out; the writes in place moved before the record is
// durable) and expect the checker to find wrong states.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/fuzz_common.h"
#include "support/library_run.h"
#include "support/records.h"
#include "support/session.h"

namespace {

struct Op {
    files::Step step;
    std::string name;
    std::string target;
    std::string bytes;
    std::uint64_t offset = 0;
};

std::vector<Op> g_ops;
files::Step g_failing = files::Step::rename;  // of which kind the failing step is
std::size_t g_fail_at = SIZE_MAX;            // which of them fails (counted from 0)
std::size_t g_seen = 0;

bool record_op(const files::Operation& operation) {
    g_ops.push_back({operation.step, std::string(operation.name), std::string(operation.target),
                     std::string(operation.bytes), operation.offset});
    if (operation.step == g_failing && g_seen++ == g_fail_at) {
        g_ops.pop_back();  // it never happened
        return true;
    }
    return false;
}

// --- The model ---------------------------------------------------------------

struct Inode {
    std::string durable;  // the bytes as of the last fsync
    std::string current;
    bool fresh = false;   // created during the replay: only appended to
    std::vector<Op> unsynced;  // writes in place and cuts since the last fsync
};

// An in-place write or a cut applied to `bytes`.
void apply_write(std::string& bytes, const Op& op) {
    if (op.step == files::Step::truncate) {
        bytes.resize(static_cast<std::size_t>(op.offset), '\0');
        return;
    }
    const auto offset = static_cast<std::size_t>(op.offset);
    if (bytes.size() < offset + op.bytes.size()) bytes.resize(offset + op.bytes.size(), '\0');
    bytes.replace(offset, op.bytes.size(), op.bytes);
}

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
        disk.inodes.back().fresh = true;
        const DirectoryOp entry{op.step, op.name, {}, static_cast<int>(disk.inodes.size() - 1)};
        apply(disk.entries, entry);
        disk.pending.push_back(entry);
        break;
    }
    case files::Step::write:
        disk.inodes[static_cast<std::size_t>(inode_of(op.name))].current += op.bytes;
        break;
    case files::Step::write_at:
    case files::Step::truncate: {
        Inode& inode = disk.inodes[static_cast<std::size_t>(inode_of(op.name))];
        apply_write(inode.current, op);
        inode.unsynced.push_back(op);
        break;
    }
    case files::Step::sync: {
        Inode& inode = disk.inodes[static_cast<std::size_t>(inode_of(op.name))];
        inode.durable = inode.current;
        inode.unsynced.clear();
        break;
    }
    case files::Step::open:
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

// What an existing file's bytes may be after the power loss: each unsynced
// write lost, kept, kept in part (its first half), or zeros where it
// lengthened the file; each unsynced cut lost or kept.
std::vector<std::string> contents_after_loss_in_place(const Inode& inode) {
    std::set<std::string> kinds{inode.durable};
    for (const Op& op : inode.unsynced) {
        std::set<std::string> next;
        for (const std::string& before : kinds) {
            next.insert(before);  // lost
            std::string kept = before;
            apply_write(kept, op);
            next.insert(kept);
            if (op.step != files::Step::write_at) continue;
            Op half = op;
            half.bytes.resize(op.bytes.size() / 2);
            std::string part = before;
            apply_write(part, half);
            next.insert(part);
            if (op.offset + op.bytes.size() > before.size()) {
                Op zeros = op;
                zeros.bytes.assign(op.bytes.size(), '\0');
                std::string zeroed = before;
                apply_write(zeroed, zeros);
                next.insert(zeroed);
            }
        }
        kinds.swap(next);
    }
    return {kinds.begin(), kinds.end()};
}

// What an inode's bytes may be after the power loss.
std::vector<std::string> contents_after_loss(const Inode& inode, const std::string& name) {
    if (inode.durable == inode.current) return {inode.current};
    if (!inode.fresh) return contents_after_loss_in_place(inode);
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
    std::size_t mixed = 0;  // states whose data files are neither the old nor the new ones
    std::string first_wrong;
};

// Replays `ops` from `before` and starts the program on every crash state.
// From the point `durable_at` on (the end of a run whose save finished) only
// the new files may be found: what the program said it saved is durable.
Findings check(const std::vector<Op>& ops, const State& before, const session::Files& after,
               std::size_t durable_at = SIZE_MAX) {
    Disk disk;
    for (const auto& [name, bytes] : before) {
        disk.inodes.push_back({bytes, bytes, false, {}});
        disk.entries[name] = static_cast<int>(disk.inodes.size() - 1);
    }
    disk.durable_entries = disk.entries;
    const session::Files old_files = data_files_of(before);

    Findings findings;
    std::set<State> tried;
    for (std::size_t point = 0; point <= ops.size(); ++point) {
        if (point > 0) step(disk, ops[point - 1]);
        ++findings.points;
        const bool durable = point >= durable_at;
        for (const State& state : crash_states(disk)) {
            if (!tried.insert(state).second && !durable) continue;
            ++findings.states;
            const session::Files crashed = data_files_of(state);
            if (crashed != old_files && crashed != after) ++findings.mixed;
            const session::Directory directory;
            directory.write("library.conf", fuzzing::conf_text() + "keep_backups = 0\n");  // the saves alone, no day's snapshot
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
            const bool right = started.exit_code == 0 && (found == after || (!durable && found == old_files)) &&
                               left.empty();
            if (!right) {
                ++findings.wrong;
                if (findings.first_wrong.empty()) {
                    findings.first_wrong = "after step " + std::to_string(point) + ": " +
                                           (left.empty() ? durable ? "a save the program finished is lost"
                                                                   : "the files are neither the old nor the new ones"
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
    std::size_t durable_at = SIZE_MAX;  // the end of the first run, when its save finished
    std::string input;
    const char* linked = nullptr;
};

// --- The system calls ----------------------------------------------------------

// A step as both sides can name it: the kind and the file, with a
// temporary's random part blanked ("bookdate.txt.*.tmp").
std::string step_text(const std::string& kind, const std::string& name) {
    static const std::regex random_part(R"(\.[A-Za-z0-9]{6}\.tmp$)");
    return kind + " " + std::regex_replace(name, random_part, ".*.tmp");
}

std::vector<std::string> hook_steps(const std::vector<Op>& ops) {
    std::vector<std::string> steps;
    for (const Op& op : ops) {
        switch (op.step) {
        case files::Step::sync: steps.push_back(step_text("sync", op.name)); break;
        case files::Step::sync_directory: steps.push_back(step_text("sync", ".")); break;
        case files::Step::write_at: steps.push_back(step_text("write at " + std::to_string(op.offset), op.name)); break;
        case files::Step::truncate: steps.push_back(step_text("cut to " + std::to_string(op.offset), op.name)); break;
        case files::Step::rename: steps.push_back(step_text("rename", op.name)); break;
        case files::Step::remove: steps.push_back(step_text("remove", op.name)); break;
        default: break;
        }
    }
    return steps;
}

std::string base_name(const std::string& path, const std::filesystem::path& folder) {
    if (path == folder.string()) return ".";
    return std::filesystem::path(path).filename().string();
}

// The same steps of the real program's run of `input` (and of the start
// after it), from strace's log; nothing when strace is not installed.
std::optional<std::vector<std::string>> system_steps(const Recorded& recorded) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) return std::nullopt;
    const session::Directory directory;
    directory.write("library.conf", fuzzing::conf_text() + "keep_backups = 0\n");  // the saves alone, no day's snapshot
    directory.write(records::sample_library());
    const std::filesystem::path folder = std::filesystem::canonical(directory.path());
    if (recorded.linked != nullptr) {
        std::filesystem::create_hard_link(folder / recorded.linked, folder / "second link");
    }
    std::vector<std::string> steps;
    const std::regex on_file(R"re(^\d+ +(fsync|fdatasync|ftruncate|pwrite64)\(\d+<([^>]*)>(.*)\) += (\d+)$)re");
    const std::regex on_name(R"re(^\d+ +(rename|renameat|renameat2|unlink|unlinkat)\((?:AT_FDCWD, )?"([^"]*)".*\) += 0$)re");
    for (const std::string& input : {recorded.input, std::string("0\n")}) {
        const std::filesystem::path log = folder / "strace.log";
        // LeakSanitizer cannot run under a tracer.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string command = "cd '" + folder.string() + "' && ASAN_OPTIONS='" +
                                    std::string(asan != nullptr ? asan : "") + ":detect_leaks=0' strace -f -qq -y -e trace=fsync,fdatasync," +
                                    "ftruncate,pwrite64,rename,renameat,renameat2,unlink,unlinkat -o strace.log '" +
                                    testing_support::program_path() + "' >/dev/null 2>&1 <<'END'\n" + input + "END\n";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_match(line, match, on_file)) {
                const std::string call = match[1];
                const std::string name = base_name(match[2], folder);
                const std::string rest = match[3];
                if (call == "fsync" || call == "fdatasync") {
                    steps.push_back(step_text("sync", name));
                } else if (call == "ftruncate") {
                    steps.push_back(step_text("cut to " + rest.substr(rest.rfind(' ') + 1), name));
                } else {
                    steps.push_back(step_text("write at " + rest.substr(rest.rfind(' ') + 1), name));
                }
            } else if (std::regex_match(line, match, on_name)) {
                const std::string call = match[1];
                const std::string name = match[2];
                if (name == "strace.log") continue;
                steps.push_back(step_text(call.starts_with("rename") ? "rename" : "remove", name));
            }
        }
        std::filesystem::remove(log);
    }
    return steps;
}

void expect_real(const Recorded& recorded, const char* what) {
    const auto real = system_steps(recorded);
    if (!real) {
        std::printf("%s: strace is not installed; the steps are not checked against the system calls\n", what);
        return;
    }
    EXPECT_FALSE(real->empty()) << what;
    EXPECT_EQ(hook_steps(recorded.ops), *real) << what << ": the hook's steps are not the system calls made";
}

struct Fault {
    files::Step step = files::Step::rename;
    std::size_t at = SIZE_MAX;  // the how-manieth step of that kind fails
};

// Runs `input` on the sample library (with a second link to the file
// `linked`, which a save therefore replaces whole) with every operation
// recorded, then the next start, which finishes the save when it could
// not be, recorded too.
Recorded record(const std::string& input, Fault fault = {}, const char* linked = nullptr) {
    const session::Directory directory;
    directory.write("library.conf", fuzzing::conf_text() + "keep_backups = 0\n");  // the saves alone, no day's snapshot
    directory.write(records::sample_library());
    if (linked != nullptr) {
        std::filesystem::create_hard_link(directory.path() / linked, directory.path() / "second link");
    }
    Recorded recorded;
    recorded.before = state_of(directory);
    g_ops.clear();
    g_seen = 0;
    g_failing = fault.step;
    g_fail_at = fault.at;
    EXPECT_EQ(directory.run(input, record_op).exit_code, 0);
    g_fail_at = SIZE_MAX;
    if (fault.at == SIZE_MAX) recorded.durable_at = g_ops.size();
    // The state the save leads to, once the next start has finished it.
    EXPECT_EQ(directory.run("0\n", record_op).exit_code, 0);
    recorded.ops = g_ops;
    recorded.after = directory.files();
    recorded.input = input;
    recorded.linked = linked;
    return recorded;
}

std::size_t count_steps(const std::vector<Op>& ops, files::Step step) {
    return static_cast<std::size_t>(
        std::count_if(ops.begin(), ops.end(), [&](const Op& op) { return op.step == step; }));
}

// `mixed`: whether the save passes through states between the two ends
// (a single rename does not).
void expect_sound(const Recorded& recorded, const char* what, bool mixed = true) {
    const Findings findings = check(recorded.ops, recorded.before, recorded.after, recorded.durable_at);
    std::printf("%s: %zu operations, %zu crash points, %zu distinct crash states (%zu of them mixed), %zu wrong\n",
                what, recorded.ops.size(), findings.points, findings.states, findings.mixed, findings.wrong);
    // The model reaches states the recovery has to mend, not only the two ends.
    if (mixed) {
        EXPECT_GT(findings.mixed, 0U);
    }
    EXPECT_EQ(findings.wrong, 0U) << findings.first_wrong;
}

// A borrow: the main-menu save changes a book and a reader, each written
// in place (the sign-in save before it writes nothing).
const std::string kBorrow = "1\nli\n2\n1\nB2\nY\n0\n0\n";
// A registration: the save of the two reader files.
const std::string kRegistration = "2\nzhao n c s\n0\n";
// A deletion: every book from the deleted one on moves, the file shrinks.
const std::string kDeletion = "1\nli\n1\n4\nB1\nY\nN\n0\n0\n";

TEST(PowerLoss, BorrowWrittenInPlace) {
    const Recorded borrow = record(kBorrow);
    ASSERT_NE(data_files_of(borrow.before)[1], borrow.after[1]) << "the catalogue must change";
    ASSERT_NE(data_files_of(borrow.before)[3], borrow.after[3]) << "the readers must change";
    ASSERT_GT(count_steps(borrow.ops, files::Step::write_at), 0U);
    ASSERT_EQ(count_steps(borrow.ops, files::Step::rename), 0U);
    expect_sound(borrow, "borrow written in place");
    expect_real(borrow, "borrow written in place");
}

TEST(PowerLoss, RegistrationAndDeletionInPlace) {
    const Recorded registration = record(kRegistration);
    ASSERT_NE(data_files_of(registration.before)[3], registration.after[3]);
    expect_sound(registration, "registration in place");
    expect_real(registration, "registration in place");
    const Recorded deletion = record(kDeletion);
    ASSERT_LT(deletion.after[1]->size(), data_files_of(deletion.before)[1]->size());
    expect_sound(deletion, "deletion in place");
    expect_real(deletion, "deletion in place");
}

TEST(PowerLoss, SaveOfWritesInPlaceAndAWholeReplacement) {
    // The reader file has a second link: replaced whole, beside the
    // catalogue written in place, in one record.
    const Recorded borrow = record(kBorrow, {}, "userdate.txt");
    ASSERT_GT(count_steps(borrow.ops, files::Step::write_at), 0U);
    ASSERT_GT(count_steps(borrow.ops, files::Step::rename), 0U);
    expect_sound(borrow, "writes in place and a replacement");
    expect_real(borrow, "writes in place and a replacement");
}

TEST(PowerLoss, ModificationReplacingItsOneFileWhole) {
    // One file changed, with a second link: replaced whole by one rename,
    // without a record.
    const Recorded modified = record("1\nli\n1\n3\nB1\nY\nM1 t a p d 9\n0\n0\n", {}, "bookdate.txt");
    ASSERT_NE(data_files_of(modified.before)[1], modified.after[1]);
    ASSERT_EQ(count_steps(modified.ops, files::Step::rename), 1U);
    expect_sound(modified, "a single replacement", false);
    expect_real(modified, "a single replacement");
}

TEST(PowerLoss, SavesThatFailAfterTheDecisionAreFinishedByTheNextStart) {
    // Each save keeps its record and ends; the next start writes it again,
    // and a crash there is one more point of the model.
    const struct {
        const char* what;
        Fault fault;
        const char* linked;
    } cases[] = {
        {"second write in place fails", {files::Step::write_at, 1}, nullptr},
        {"first sync of a file written in place fails", {files::Step::sync, 1}, nullptr},
        {"rename of the replacement fails", {files::Step::rename, 0}, "userdate.txt"},
    };
    for (const auto& c : cases) {
        const Recorded failed = record(kBorrow, c.fault, c.linked);
        ASSERT_NE(data_files_of(failed.before)[3], failed.after[3]) << c.what;
        expect_sound(failed, c.what);
    }
}

TEST(PowerLoss, CheckerFindsTheFaultOfARecordWrittenBeforeItsTemporariesAreDurable) {
    Recorded borrow = record(kBorrow, {}, "userdate.txt");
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

TEST(PowerLoss, CheckerFindsTheFaultOfWritingInPlaceBeforeTheRecordIsDurable) {
    const Recorded borrow = record(kBorrow);
    // The writes in place (each file's open, writes, cut, sync and close)
    // moved before the commit record is created.
    std::vector<Op> early;
    std::vector<Op> rest;
    std::set<std::string> in_place;
    for (const Op& op : borrow.ops) {
        if (op.step == files::Step::open) in_place.insert(op.name);
        (in_place.count(op.name) != 0 ? early : rest).push_back(op);
    }
    ASSERT_FALSE(early.empty());
    std::vector<Op> weakened;
    bool placed = false;
    for (const Op& op : rest) {
        if (!placed && op.step == files::Step::create && op.name.starts_with("library.commit.")) {
            weakened.insert(weakened.end(), early.begin(), early.end());
            placed = true;
        }
        weakened.push_back(op);
    }
    ASSERT_TRUE(placed);
    const Findings findings = check(weakened, borrow.before, borrow.after);
    std::printf("writes in place before the record: %zu crash states, %zu wrong (%s)\n", findings.states,
                findings.wrong, findings.first_wrong.c_str());
    EXPECT_GT(findings.wrong, 0U);
}

}  // namespace
