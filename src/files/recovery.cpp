// Recovery of a save a crash interrupted, and the leftovers of the names
// the saves use (save.cpp explains the recipe it completes).
//
// A whole commit record means the save was decided: each file it lists is
// put in place from its temporary when that matches the record's size and
// checksum, and counts as done when the file in place matches instead.  No
// whole record: the old files stand.  Either way every temporary and record
// of this user's own is removed afterwards.  Entries of those names that
// are not this user's private regular files are never trusted, renamed or
// removed: a stranger who may write to the folder could otherwise plant a
// record and a matching temporary (the checksum is no secret).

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

Scan scan_directory() {
    Scan found;
    std::unordered_set<std::string>& known = known_foreign();
    for (std::string& name : platform::list_directory()) {
        const auto temporary = names::parse_temporary(name);
        if (!temporary) continue;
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

struct Plan {
    std::vector<std::pair<std::string, std::string>> renames;  // temporary, file
    std::vector<std::string> removals;
    bool mismatched = false;
};

Plan make_plan(const Scan& found) {
    Plan plan;
    for (const auto& [record, legacy] : found.records) {
        const FileRead text = read_file(record, commit_record::kLargest + 1);
        if (text.state != FileState::read) continue;
        const auto entries = commit_record::parse(text.bytes, legacy);
        if (!entries) continue;
        for (const commit_record::Entry& entry : *entries) {
            const bool own = std::find(found.temporaries.begin(), found.temporaries.end(), entry.temporary) !=
                             found.temporaries.end();
            if (own && matches(entry.temporary, entry)) {
                plan.renames.emplace_back(entry.temporary, entry.name);
            } else if (!matches(entry.name, entry)) {
                plan.mismatched = true;
            }
        }
    }
    for (const auto& [record, legacy] : found.records) plan.removals.push_back(record);
    for (const std::string& temporary : found.temporaries) {
        const bool renamed = std::any_of(plan.renames.begin(), plan.renames.end(),
                                         [&](const auto& rename) { return rename.first == temporary; });
        if (!renamed) plan.removals.push_back(temporary);
    }
    return plan;
}

}  // namespace

Recovery recover() {
    Scan found = scan_directory();
    const Plan plan = make_plan(found);
    Recovery recovery;
    recovery.mismatched = plan.mismatched;
    recovery.foreign = std::move(found.foreign);
    for (const auto& [temporary, file] : plan.renames) {
        if (!rename_entry(temporary, file)) {
            // The record and what it still needs stay for the next start.
            recovery.rename_failed = true;
            sync_entries();
            return recovery;
        }
        recovery.finished = true;
    }
    // The renames are durable before the record that decided them goes.
    if (recovery.finished) sync_entries();
    for (const std::string& name : plan.removals) remove_entry(name);
    if (!plan.removals.empty()) sync_entries();
    return recovery;
}

RecoveredFiles read_as_recovered(const WantedFiles& wanted) {
    Scan found = scan_directory();
    const Plan plan = make_plan(found);
    RecoveredFiles recovered;
    recovered.recovery.mismatched = plan.mismatched;
    recovered.recovery.foreign = std::move(found.foreign);
    recovered.recovery.finished = !plan.renames.empty();
    for (std::size_t i = 0; i < kDataFiles.size(); ++i) {
        if (!wanted[i]) continue;
        std::string_view source = kDataFiles[i].name;
        for (const auto& [temporary, file] : plan.renames) {
            if (file == kDataFiles[i].name) source = temporary;
        }
        recovered.files[i] = read_file(source, kDataFiles[i].largest);
    }
    return recovered;
}

std::vector<Leftover> find_leftovers() {
    const Scan found = scan_directory();
    std::vector<Leftover> leftovers;
    for (const auto& [record, legacy] : found.records) leftovers.push_back({record, true});
    for (const std::string& temporary : found.temporaries) leftovers.push_back({temporary, true});
    for (const std::string& name : found.foreign) leftovers.push_back({name, false});
    for (const std::string& name : found.foreign_before) leftovers.push_back({name, false});
    std::sort(leftovers.begin(), leftovers.end(),
              [](const Leftover& a, const Leftover& b) { return a.name < b.name; });
    return leftovers;
}

}  // namespace files
