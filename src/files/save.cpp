// The one crash-safe replacement of the project: every file it writes (the
// four data files, library.conf) goes through a Save.
//
// The recipe, and why each step is where it is.  Assume the weakest disk
// POSIX and the journaling file systems allow: a file's bytes are durable
// only up to its last fsync, and a directory entry (create, rename,
// remove) only once the directory was fsynced after it; before that any
// subset of them may survive a power loss.
//
//  1. Each file's bytes go to a temporary created new beside it, which is
//     written, fsynced and closed.  The old files are untouched.
//  2. fsync the directory: the temporaries' entries are now durable, so a
//     record naming them can never outlive them.
//  3. Write and fsync the commit record, naming each temporary with its
//     size and checksum.
//  4. fsync the directory.  This is the moment the save is decided: from
//     now on a recovery finds the record and finishes the save; before it,
//     a recovery finds no whole record and keeps every old file.
//  5. Rename each temporary over its file.
//  6. fsync the directory: the renames are durable.
//  7. Remove the record.  A record left by a crash here names files that
//     already match, and the recovery only removes it.
//
// A save of a single file needs no record: its one rename is atomic, and a
// crash before it leaves the old file and a temporary the recovery removes.
//
// On Windows the same argument holds with the calls NTFS offers: the files
// are flushed (FlushFileBuffers) before the record is written, the record
// is flushed before any move, and each move is written through
// (MOVEFILE_WRITE_THROUGH), so a move that returned is on the disk and the
// directory "syncs" are no-ops there.

#include <algorithm>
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

struct Save::Pending {
    std::string name;
    std::string temporary;
    std::size_t size = 0;
    std::uint64_t hash = 0;
    Access access = Access::data;
    platform::Target target;
};

Save::Save() = default;

Save::~Save() { abandon(); }

WriteOutcome Save::write(std::string_view name, std::string_view bytes, Access access) {
    // The same file written twice in one save: the last bytes count.
    const auto same = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& pending) { return pending.name == name; });
    if (same != pending_.end()) {
        remove_entry(same->temporary);
        pending_.erase(same);
    }

    // Only where the plain write would have opened the file: a missing
    // entry, or a regular file this user may write.
    const platform::Target target = platform::inspect_target(name);
    if (target.kind == platform::Target::Kind::refused) {
        failed_ = true;
        return {Written::cannot_open, 0};
    }
    Pending pending{std::string(name), {}, bytes.size(), commit_record::hash(bytes), access, target};
    const WriteOutcome outcome = write_new_file(name, access, pending.target, bytes, pending.temporary);
    if (outcome.result != Written::ok) {
        failed_ = true;
        return outcome;
    }
    pending_.push_back(std::move(pending));
    return outcome;
}

void Save::abandon() {
    for (const Pending& pending : pending_) remove_entry(pending.temporary);
    pending_.clear();
}

Committed Save::commit() {
    if (failed_) {
        abandon();
        return Committed::nothing_changed;
    }
    if (pending_.empty()) return Committed::saved;

    // Steps 2 to 4: the temporaries' entries, then the record, made durable.
    std::string record;
    if (pending_.size() > 1) {
        std::vector<commit_record::Entry> entries;
        platform::Target private_file;
        for (const Pending& pending : pending_) {
            entries.push_back({pending.name, pending.temporary, pending.size, pending.hash});
        }
        const bool decided = sync_entries() &&
                             write_new_file(names::kCommitBase, Access::owner_only, private_file,
                                            commit_record::format(entries), record)
                                     .result == Written::ok &&
                             sync_entries();
        if (!decided) {
            if (!record.empty()) remove_entry(record);
            abandon();
            failed_ = true;
            return Committed::nothing_changed;
        }
    }

    // Step 5.  Once decided, a rename that fails keeps the record and the
    // temporaries still waiting: the next recovery finishes the save.
    std::vector<Pending> renaming;
    renaming.swap(pending_);
    for (std::size_t i = 0; i < renaming.size(); ++i) {
        if (!rename_entry(renaming[i].temporary, renaming[i].name)) {
            if (record.empty()) {
                remove_entry(renaming[i].temporary);
                return Committed::nothing_changed;
            }
            sync_entries();
            return Committed::rename_failed;
        }
        platform::apply_access(renaming[i].name, renaming[i].access, renaming[i].target);
    }
    // Steps 6 and 7.
    sync_entries();
    if (!record.empty()) remove_entry(record);
    return Committed::saved;
}

}  // namespace files
