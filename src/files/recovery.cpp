// Recovery of a save a crash interrupted, and the leftovers of the names
// the saves use (save.cpp gives the recipe it completes).
//
// Every whole commit record means a decided save.  They are finished in
// the order of their sequence numbers: a file written in place gets the
// record's ranges again and is cut to its final size and synced; a file
// replaced whole is put in place from its temporary when that matches the
// record's size and checksum, and counts as done when the file in place
// matches instead.  A record cut short, or one that does not parse, is no
// decision: the files stand as they are.  Then every record and temporary
// of this user's own is removed and the directory synced, even when there
// was nothing, so that a record the last run removed cannot come back
// after this run's first save (save.cpp, on sequence numbers).
//
// A step that fails (a rename, a write, a sync) ends the recovery with
// every record still there: the next one starts again, and writing a
// range twice gives the same file.  Entries of those names that are not
// this user's private regular files are never trusted, renamed or
// removed: a stranger who may write to the folder could otherwise plant a
// record (the checksums are no secret).

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "files/commit_record.h"
#include "files/files.h"
#include "files/names.h"
#include "files/platform.h"

namespace files {
namespace {

struct Scan {
    std::vector<std::pair<std::string, bool>> records;  // name, legacy
    std::vector<std::string> temporaries;
    // Foreign entries found for the first time in this process: the first
    // kForeignNamed in name order, then the rest.
    std::vector<std::string> foreign;
    // Foreign entries an earlier scan of this process found already.
    std::vector<std::string> foreign_before;
};

// The entries found foreign earlier in this process.  A stranger's entry
// stays untrusted for the rest of the run without being looked at again, so
// that a folder flooded with planted names costs one look at each per run
// and not one per load, and is named once.  (Only the safe verdict is
// kept: an entry once trusted is looked at again every time.)
std::unordered_set<std::string>& known_foreign() {
    static std::unordered_set<std::string> names;
    return names;
}

// Which entries a scan takes: the recovery's (the saves of the data files)
// or every leftover check reports, library.conf's temporaries too.
enum class Scope { data_saves, every_leftover };

Scan scan_directory(Scope scope) {
    Scan found;
    std::unordered_set<std::string>& known = known_foreign();
    for (std::string& name : platform::list_directory()) {
        const auto temporary = names::parse_temporary(name);
        if (!temporary) continue;
        // library.conf's temporaries belong to its own saves, which take no
        // lock: one may be library-passwd's, being written now.  The next
        // save of library.conf removes those left behind.
        if (scope == Scope::data_saves && temporary->base == names::kSettingFile) continue;
        const bool record = temporary->base == names::kCommitBase;
        const bool legacy = temporary->legacy;
        if (known.contains(name)) {
            found.foreign_before.push_back(std::move(name));
        } else if (!platform::is_own_private_file(name)) {
            known.insert(name);
            found.foreign.push_back(std::move(name));
        } else if (record) {
            found.records.emplace_back(std::move(name), legacy);
        } else {
            found.temporaries.push_back(std::move(name));
        }
    }
    std::sort(found.records.begin(), found.records.end());
    std::sort(found.temporaries.begin(), found.temporaries.end());
    // Only the names a message shows are put in order: a flood of them
    // costs no sort.
    const auto named = found.foreign.begin() +
                       static_cast<std::ptrdiff_t>(std::min(found.foreign.size(), kForeignNamed));
    std::partial_sort(found.foreign.begin(), named, found.foreign.end());
    return found;
}

bool matches(std::string_view name, const commit_record::Entry& entry) {
    const FileRead file = read_file(name, entry.size + 1);
    return file.state == FileState::read && file.bytes.size() == entry.size &&
           commit_record::hash(file.bytes) == entry.hash;
}

// One step of finishing a record's save.
struct Action {
    enum class Kind { rename, write } kind = Kind::rename;
    const commit_record::Entry* entry = nullptr;
};

struct Plan {
    std::vector<std::string> texts;  // the records' bytes, which the entries point into
    std::vector<commit_record::Record> records;  // the whole ones, in order
    std::vector<std::vector<Action>> actions;    // for each of them
    std::vector<std::string> removals;
    bool mismatched = false;
};

Plan make_plan(const Scan& found) {
    Plan plan;
    plan.texts.reserve(found.records.size());
    std::vector<std::pair<std::uint64_t, commit_record::Record>> whole;
    for (const auto& [record, legacy] : found.records) {
        FileRead text = read_file(record, commit_record::kLargest + 1);
        plan.removals.push_back(record);
        if (text.state != FileState::read) continue;
        plan.texts.push_back(std::move(text.bytes));
        auto parsed = commit_record::parse(plan.texts.back(), legacy);
        if (parsed) whole.emplace_back(parsed->sequence, std::move(*parsed));
    }
    std::stable_sort(whole.begin(), whole.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [sequence, record] : whole) plan.records.push_back(std::move(record));

    std::vector<std::string> renamed;
    for (const commit_record::Record& record : plan.records) {
        std::vector<Action>& actions = plan.actions.emplace_back();
        for (const commit_record::Entry& entry : record.entries) {
            if (entry.temporary.empty()) {
                actions.push_back({Action::Kind::write, &entry});
                continue;
            }
            const bool own = std::find(found.temporaries.begin(), found.temporaries.end(), entry.temporary) !=
                             found.temporaries.end();
            if (own && matches(entry.temporary, entry)) {
                actions.push_back({Action::Kind::rename, &entry});
                renamed.push_back(entry.temporary);
            } else if (!matches(entry.name, entry)) {
                plan.mismatched = true;
            }
        }
    }
    for (const std::string& temporary : found.temporaries) {
        if (std::find(renamed.begin(), renamed.end(), temporary) == renamed.end()) plan.removals.push_back(temporary);
    }
    return plan;
}

// The file of a record's entry written in place again.
enum class Replayed { done, missing, failed };

Replayed write_again(const commit_record::Entry& entry) {
    InPlace file;
    if (!file.open(entry.name)) {
        // Gone since the save: nothing left to finish.  Anything else (a
        // file that cannot be opened now, or is no longer one that may be
        // written in place) keeps the record: its half-written ranges are
        // never left as they are.
        return read_file(entry.name, 0).state == FileState::missing ? Replayed::missing : Replayed::failed;
    }
    const bool written = write_ranges(file, entry.ranges, entry.size);
    return file.close() && written ? Replayed::done : Replayed::failed;
}

// `bytes` as a record's entry leaves them.
void apply_ranges(std::string& bytes, const commit_record::Entry& entry) {
    for (const commit_record::Range& range : entry.ranges) {
        const std::size_t offset = static_cast<std::size_t>(range.offset);
        if (bytes.size() < offset + range.bytes.size()) bytes.resize(offset + range.bytes.size(), '\0');
        bytes.replace(offset, range.bytes.size(), range.bytes);
    }
    bytes.resize(entry.size, '\0');
}

}  // namespace

Recovery recover() {
    Scan found = scan_directory(Scope::data_saves);
    const Plan plan = make_plan(found);
    Recovery recovery;
    recovery.mismatched = plan.mismatched;
    recovery.foreign = std::move(found.foreign);
    for (const std::vector<Action>& actions : plan.actions) {
        bool renamed = false;
        for (const Action& action : actions) {
            const commit_record::Entry& entry = *action.entry;
            if (action.kind == Action::Kind::write) {
                const Replayed replayed = write_again(entry);
                if (replayed == Replayed::missing) {
                    recovery.mismatched = true;
                    continue;
                }
                if (replayed == Replayed::failed) {
                    recovery.unfinished = true;
                    return recovery;
                }
            } else {
                if (!rename_entry(entry.temporary, entry.name)) {
                    recovery.unfinished = true;
                    sync_entries();
                    return recovery;
                }
                renamed = true;
            }
            recovery.finished = true;
        }
        // The renames are durable before the record that decided them goes.
        if (renamed && !sync_entries()) {
            recovery.unfinished = true;
            return recovery;
        }
    }
    for (const std::string& name : plan.removals) remove_entry(name);
    // Every save is finished and durable by now: a record whose removal a
    // failed sync leaves undone names bytes the files already hold.  The
    // saves' sequence numbers, which start from the clock, still order
    // such a record behind this run's.
    sync_entries();
    return recovery;
}

RecoveredFiles read_as_recovered(const WantedFiles& wanted) {
    Scan found = scan_directory(Scope::data_saves);
    const Plan plan = make_plan(found);
    RecoveredFiles recovered;
    recovered.recovery.mismatched = plan.mismatched;
    recovered.recovery.foreign = std::move(found.foreign);
    for (std::size_t i = 0; i < kDataFiles.size(); ++i) {
        if (wanted[i]) recovered.files[i] = read_file(kDataFiles[i].name, kDataFiles[i].largest);
    }
    for (const std::vector<Action>& actions : plan.actions) {
        for (const Action& action : actions) {
            const commit_record::Entry& entry = *action.entry;
            const auto index = static_cast<std::size_t>(names::data_file_index(entry.name));
            if (!wanted[index]) continue;
            FileRead& file = recovered.files[index];
            if (action.kind == Action::Kind::rename) {
                file = read_file(entry.temporary, kDataFiles[index].largest);
            } else if (file.state == FileState::read) {
                apply_ranges(file.bytes, entry);
            } else {
                recovered.recovery.mismatched = true;
                continue;
            }
            recovered.recovery.finished = true;
        }
    }
    return recovered;
}

std::vector<Leftover> find_leftovers() {
    const Scan found = scan_directory(Scope::every_leftover);
    std::vector<Leftover> leftovers;
    for (const auto& [record, legacy] : found.records) leftovers.push_back({Leftover::Kind::commit_record, record, true});
    for (const std::string& temporary : found.temporaries) leftovers.push_back({Leftover::Kind::temporary, temporary, true});
    for (const auto* foreign : {&found.foreign, &found.foreign_before}) {
        for (const std::string& name : *foreign) {
            const auto temporary = names::parse_temporary(name);
            const bool record = temporary && temporary->base == names::kCommitBase;
            leftovers.push_back({record ? Leftover::Kind::commit_record : Leftover::Kind::temporary, name, false});
        }
    }
    std::sort(leftovers.begin(), leftovers.end(),
              [](const Leftover& a, const Leftover& b) { return a.name < b.name; });
    return leftovers;
}

}  // namespace files
