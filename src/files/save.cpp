// The one crash-safe save of the project: every file it writes (the four
// data files, library.conf) goes through a Save.
//
// The disk is taken to be the weakest POSIX and the journaling file
// systems allow.  A file's bytes are durable only up to its last fsync:
// a write after it may be lost (its old bytes stay), kept, or kept in part,
// and the bytes appended to a new file may be cut short or read as zeros.
// A directory entry (create, rename, remove) is durable only once the
// directory was fsynced after it; before that any subset of those entries
// may survive a power loss.
//
// A save writes only what changed.  Each file of it is either written in
// place (an existing regular file of this user's with one link, which this
// user may write: FileInPlace in platform.h) or replaced whole through a
// fresh temporary (a file that does not exist yet, or any other file the
// plain write could open).  The steps, and why each is where it is:
//
//  1. Each file replaced whole gets its new bytes in a temporary created
//     new beside it, written, fsynced and closed.  Nothing else changes.
//  2. If there is such a temporary, fsync the directory: its entry is
//     durable, so a record naming it can never outlive it.
//  3. Write the commit record, a fresh library.commit.XXXXXX.tmp: for each
//     file its final size, and either the temporary that replaces it (with
//     its size and checksum) or every changed range with its bytes and a
//     checksum; the whole record ends in a checksum of all before it
//     (commit_record.h).  fsync it and close it.
//  4. fsync the directory.  This is the moment the save is decided: a
//     recovery from now on finds a whole record and finishes the save;
//     before it, a recovery finds no record, or one cut short, and keeps
//     the old files, which nothing has touched yet.
//  5. Write each file's ranges in place, cut it to its final size, fsync
//     it.  A crash in the middle leaves any mixture of old and new bytes,
//     and the recovery writes the ranges again: writing a range twice gives
//     the same file, so a recovery that is itself cut short is simply run
//     again at the next start.
//  6. Rename each temporary over its file; if there was one, fsync the
//     directory, so that the renames are durable before the record goes.
//  7. Remove the record, without a sync of its own: until the removal is
//     durable the record names files that already hold its bytes, and a
//     recovery replaying it changes nothing.  The next save's step 4 (or
//     the recovery at the next start, which always syncs the directory)
//     makes the removal durable before any new range is written.
//
// Because of step 7 two records can be found after a crash: the last
// save's, whose removal was not yet durable, and the next one's.  Each
// carries a sequence number, larger for each save, and the recovery
// applies them in that order: the older one first rewrites bytes the files
// already hold, then the newer one finishes its save.  A record an earlier
// run removed cannot come back after this run's first save, because the
// recovery before it synced the directory; the numbers also start from the
// clock, so that they still follow the earlier run's where that sync could
// not be made.
//
// A save that fails before step 4 removes what it created and changes no
// file.  One that fails after it (a write, a cut, a sync, a rename, the
// directory sync of step 6) keeps its record and says so: the next
// recovery finishes it.  Every sync is retried when a signal interrupts it.
//
// A save of a single file replaced whole (library.conf, or a table that
// is new) needs no record: its one rename is atomic, made durable by a
// directory sync.  A crash before the rename leaves the old file and a
// temporary the recovery removes.  The next save of library.conf removes
// the temporaries a killed program left of it (library-passwd takes no
// lock, so nothing else may).
//
// A save in which nothing changed writes nothing and syncs nothing.
//
// On Windows the same steps run with the calls NTFS offers: writes at an
// offset, SetEndOfFile and FlushFileBuffers for steps 1, 3 and 5, and
// MoveFileExW for step 6.  MOVEFILE_WRITE_THROUGH is documented only for a
// move made as a copy and a delete, so it is not relied on.  NTFS logs
// every change of its metadata (a file's creation, a move, a removal) in
// one journal, in order, and FlushFileBuffers on a handle forces that
// journal to the disk up to and including the changes made to its file;
// the directory "sync" of steps 2, 4 and 6 is a FlushFileBuffers of the
// folder opened as a directory, which NTFS allows and which commits the
// journal, and so every create and move before it.  A file system that
// refuses to flush a directory (FAT, some network shares) has no journal
// to commit and counts as done, as EINVAL does on POSIX.

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "files/commit_record.h"
#include "files/files.h"
#include "files/names.h"
#include "files/platform.h"

namespace files {
namespace {

Hook g_hook = nullptr;

}  // namespace

bool hook_fails(const Operation& operation) { return g_hook != nullptr && g_hook(operation); }

void set_hook(Hook hook) { g_hook = hook; }

// Every directory change goes through these, so that the hook sees it and
// can make it fail.
bool remove_entry(std::string_view name) {
    if (hook_fails({Step::remove, name, {}, {}})) return false;
    return platform::remove(name);
}

bool rename_entry(std::string_view from, std::string_view to) {
    if (hook_fails({Step::rename, from, to, {}})) return false;
    return platform::rename(from, to);
}

bool sync_entries() {
    if (hook_fails({Step::sync_directory, ".", {}, {}})) return false;
    return platform::sync_directory();
}

namespace {

// Creates a fresh temporary of `base` and writes `bytes` to it, synced and
// closed.  `name` receives the temporary's name when it was created.
WriteOutcome write_new_file(std::string_view base, Access access, platform::Target& target, std::string_view bytes,
                            std::string& name) {
    platform::NewFile file;
    // A name taken already (by a stranger or by chance) is never opened:
    // another random one is tried.
    constexpr int attempts = 16;
    bool created = false;
    for (int attempt = 0; attempt < attempts && !created; ++attempt) {
        name = names::fresh_temporary(base);
        if (hook_fails({Step::create, name, {}, {}})) break;
        const auto result = file.create(name, access, target);
        if (result == platform::NewFile::Created::failed) break;
        created = result == platform::NewFile::Created::ok;
    }
    if (!created) {
        name.clear();
        return {Written::cannot_open, 0};
    }
    std::size_t written = 0;
    bool ok = !hook_fails({Step::write, name, {}, bytes});
    if (ok) {
        written = file.write(bytes);
        ok = written == bytes.size();
    }
    ok = ok && !hook_fails({Step::sync, name, {}, {}}) && file.sync();
    const bool closed = file.close() && !hook_fails({Step::close, name, {}, {}});
    if (!ok || !closed) {
        remove_entry(name);
        name.clear();
        return {Written::write_failed, written};
    }
    return {Written::ok, written};
}

}  // namespace

bool InPlace::open(std::string_view name) {
    name_ = std::string(name);
    return !hook_fails({Step::open, name_, {}, {}}) && file_.open(name_);
}

bool InPlace::write_at(std::uint64_t offset, std::string_view bytes) {
    return !hook_fails({Step::write_at, name_, {}, bytes, offset}) && file_.write_at(offset, bytes);
}

bool InPlace::truncate(std::uint64_t size) {
    return !hook_fails({Step::truncate, name_, {}, {}, size}) && file_.truncate(size);
}

bool InPlace::sync() { return !hook_fails({Step::sync, name_, {}, {}}) && file_.sync(); }

bool InPlace::close() {
    const bool closed = file_.close();
    return !hook_fails({Step::close, name_, {}, {}}) && closed;
}

namespace {

// The last save's sequence number (see above).  It starts from the clock,
// in microseconds, so that a run's numbers follow an earlier run's even
// where the recovery's directory sync could not be made.
std::uint64_t g_sequence = 0;

std::uint64_t next_sequence() {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    g_sequence = std::max(g_sequence + 1, static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
    return g_sequence;
}

}  // namespace

// Step 5 for one file, and the recovery's replay of it.
bool write_ranges(InPlace& file, const std::vector<commit_record::Range>& ranges, std::uint64_t size) {
    for (const commit_record::Range& range : ranges) {
        if (!file.write_at(range.offset, range.bytes)) return false;
    }
    return file.truncate(size) && file.sync();
}

struct Save::Pending {
    std::string name;
    Access access = Access::data;
    std::size_t size = 0;  // the file's final size
    // Replaced whole: the temporary waiting to be renamed over it.
    std::string temporary;
    std::uint64_t hash = 0;
    platform::Target target;
    // Written in place: the file, open, and the changed bytes.
    std::unique_ptr<InPlace> file;
    std::vector<std::pair<std::uint64_t, std::string>> ranges;
};

Save::Save() = default;

Save::~Save() { abandon(); }

WriteOutcome Save::write(std::string_view name, std::string_view bytes, Access access) {
    // The same file written twice in one save: the last bytes count.
    const auto same = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& pending) { return pending.name == name; });
    if (same != pending_.end()) {
        if (!same->temporary.empty()) remove_entry(same->temporary);
        pending_.erase(same);
    }

    // Only where the plain write would have opened the file: a missing
    // entry, or a regular file this user may write.
    const platform::Target target = platform::inspect_target(name);
    if (target.kind == platform::Target::Kind::refused) {
        failed_ = true;
        return {Written::cannot_open, 0};
    }
    Pending pending;
    pending.name = std::string(name);
    pending.access = access;
    pending.size = bytes.size();
    pending.hash = commit_record::hash(bytes);
    pending.target = target;
    const WriteOutcome outcome = write_new_file(name, access, pending.target, bytes, pending.temporary);
    if (outcome.result != Written::ok) {
        failed_ = true;
        return outcome;
    }
    pending_.push_back(std::move(pending));
    return outcome;
}

WriteOutcome Save::update(std::string_view name, std::string_view bytes, const std::vector<Range>& changed,
                          Access access) {
    auto file = std::make_unique<InPlace>();
    if (!file->open(name)) return write(name, bytes, access);
    // The writes reach no further than the last changed byte (a file that
    // grows has its new end among them).
    std::size_t end = 0;
    for (const Range& range : changed) end = std::max(end, std::min(range.offset + range.length, bytes.size()));
    if (!file->reserve(end)) {
        // As a temporary that could not be written: nothing of the save
        // happens.  The bytes of the file as it stands count as written.
        failed_ = true;
        return {Written::write_failed, std::min(changed.empty() ? bytes.size() : changed.front().offset, bytes.size())};
    }
    const auto same = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& pending) { return pending.name == name; });
    if (same != pending_.end()) {
        if (!same->temporary.empty()) remove_entry(same->temporary);
        pending_.erase(same);
    }
    Pending pending;
    pending.name = std::string(name);
    pending.access = access;
    pending.size = bytes.size();
    pending.file = std::move(file);
    for (const Range& range : changed) {
        if (range.offset >= bytes.size()) continue;
        pending.ranges.emplace_back(range.offset, std::string(bytes.substr(range.offset, range.length)));
    }
    pending_.push_back(std::move(pending));
    return {Written::ok, bytes.size()};
}

void Save::abandon() {
    for (const Pending& pending : pending_) {
        if (!pending.temporary.empty()) remove_entry(pending.temporary);
    }
    pending_.clear();
}

// A save of one file replaced whole: its rename alone decides it.
Committed Save::commit_alone() {
    const Pending pending = std::move(pending_.front());
    pending_.clear();
    if (!rename_entry(pending.temporary, pending.name)) {
        remove_entry(pending.temporary);
        return Committed::nothing_changed;
    }
    platform::apply_access(pending.name, pending.access, pending.target);
    if (!sync_entries()) return Committed::unfinished;
    if (pending.name == names::kSettingFile) remove_own_leftovers(pending.name, pending.temporary);
    return Committed::saved;
}

// The temporaries of `base` a killed program left, this user's own only.
void Save::remove_own_leftovers(std::string_view base, std::string_view kept) {
    for (const std::string& entry : platform::list_directory()) {
        const auto temporary = names::parse_temporary(entry);
        if (!temporary || temporary->base != base || entry == kept || !platform::is_own_private_file(entry)) continue;
        remove_entry(entry);
    }
}

Committed Save::commit() {
    if (failed_) {
        abandon();
        return Committed::nothing_changed;
    }
    if (pending_.empty()) return Committed::saved;
    if (pending_.size() == 1 && !pending_.front().file) return commit_alone();

    // Steps 2 to 4: the temporaries' entries, then the record, made durable.
    commit_record::Record plan;
    plan.sequence = next_sequence();
    bool replacing = false;
    for (const Pending& pending : pending_) {
        commit_record::Entry entry{pending.name, pending.temporary, pending.size, pending.hash, {}};
        for (const auto& [offset, bytes] : pending.ranges) entry.ranges.push_back({offset, bytes});
        replacing = replacing || !pending.temporary.empty();
        plan.entries.push_back(std::move(entry));
    }
    std::string record;
    platform::Target private_file;
    const bool decided =
        (!replacing || sync_entries()) &&
        write_new_file(names::kCommitBase, Access::owner_only, private_file, commit_record::format(plan), record)
                .result == Written::ok &&
        sync_entries();
    if (!decided) {
        if (!record.empty()) remove_entry(record);
        abandon();
        failed_ = true;
        return Committed::nothing_changed;
    }

    // Steps 5 and 6.  Once decided, a step that fails keeps the record and
    // the temporaries still waiting: the next recovery finishes the save.
    std::vector<Pending> finishing;
    finishing.swap(pending_);
    for (std::size_t i = 0; i < finishing.size(); ++i) {
        if (!finishing[i].file) continue;
        const std::vector<commit_record::Range>& ranges = plan.entries[i].ranges;
        const bool written = write_ranges(*finishing[i].file, ranges, finishing[i].size);
        if (!finishing[i].file->close() || !written) return Committed::unfinished;
    }
    for (const Pending& pending : finishing) {
        if (pending.file) continue;
        if (!rename_entry(pending.temporary, pending.name)) {
            sync_entries();
            return Committed::unfinished;
        }
        platform::apply_access(pending.name, pending.access, pending.target);
    }
    if (replacing && !sync_entries()) return Committed::unfinished;
    // Step 7.
    remove_entry(record);
    return Committed::saved;
}

}  // namespace files
