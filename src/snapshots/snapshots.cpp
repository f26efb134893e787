#include "snapshots/snapshots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>

#include "files/damage.h"
#include "files/table.h"
#include "settings/settings.h"
#include "snapshots/folder.h"

namespace snapshots {
namespace {

using platform::Folder;
using platform::NewFile;
using platform::OpenFile;

// How many snapshots of each kind are kept when daily ones are off: the
// undo of an import or a restore is not switched off with them.
constexpr long kEventsKeptWithoutDaily = 30;

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD"
bool is_day(std::string_view name) {
    return name.size() == 10 && is_digits(name.substr(0, 4)) && name[4] == '-' && is_digits(name.substr(5, 2)) &&
           name[7] == '-' && is_digits(name.substr(8, 2));
}

// "YYYY-MM-DD HHMMSS 导入前" or "… 恢复前"
bool is_event(std::string_view name, std::string_view kind) {
    return name.size() == 18 + kind.size() && is_day(name.substr(0, 10)) && name[10] == ' ' &&
           is_digits(name.substr(11, 6)) && name[17] == ' ' && name.substr(18) == kind;
}

bool is_snapshot_name(std::string_view name) {
    return is_day(name) || is_event(name, kBeforeImport) || is_event(name, kBeforeRestore);
}

// "NAME.XXXXXX.tmp": a snapshot being written.
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kRandomLength = 6;
bool is_temporary(std::string_view name) {
    constexpr std::size_t tail = 1 + kRandomLength + kTemporaryEnd.size();
    if (name.size() <= tail || !name.ends_with(kTemporaryEnd) || name[name.size() - tail] != '.') return false;
    return is_snapshot_name(name.substr(0, name.size() - tail)) || name.substr(0, name.size() - tail).starts_with(kOutsidePrefix);
}

std::string random_letters() {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string made;
    for (std::size_t i = 0; i < kRandomLength; ++i) made.push_back(letters[pick(generator)]);
    return made;
}

bool is_data_file(std::string_view name) {
    return std::any_of(files::kDataFiles.begin(), files::kDataFiles.end(),
                       [&](const files::DataFile& file) { return file.name == name; });
}

// A folder of this user's inside `parent` holding only data files of this
// user's (perhaps none: a temporary cut short before its first file).
bool is_own_snapshot(const Folder& parent, std::string_view name) {
    if (parent.entry(name) != Folder::Entry::own_folder) return false;
    Folder folder;
    if (folder.open_in(parent, name) != Folder::Opened::ok) return false;
    const std::vector<std::string> inside = folder.names();
    return std::all_of(inside.begin(), inside.end(), [&](const std::string& entry) {
        return is_data_file(entry) && folder.entry(entry) == Folder::Entry::own_file;
    });
}

// Files are copied and compared a piece at a time.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

// Room for one piece, left as it comes: every byte used is read first.
class Piece {
public:
    std::span<char> bytes() const { return {room_.get(), kPiece}; }

private:
    std::unique_ptr<char[]> room_ = std::make_unique_for_overwrite<char[]>(kPiece);  // NOLINT(*-avoid-c-arrays)
};

// Up to kLargestFile + 1 bytes of the regular file `name` inside `folder`.
files::FileRead read_whole(const Folder& folder, std::string_view name) {
    files::FileRead result;
    OpenFile file = folder.open_file(name);
    result.state = file.state();
    if (result.state != files::FileState::read) return result;
    result.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kLargestFile) + 1));
    while (result.bytes.size() <= kLargestFile) {
        const std::size_t done = result.bytes.size();
        const std::size_t wanted = std::min(kPiece, kLargestFile + 1 - done);
        result.bytes.resize(done + wanted);
        const std::optional<std::size_t> got = file.read({result.bytes.data() + done, wanted});
        if (!got) {
            result.state = files::FileState::unreadable;
            result.bytes.clear();
            return result;
        }
        result.bytes.resize(done + *got);
        if (*got < wanted) break;
    }
    return result;
}

Files read_inside(const Folder& folder) {
    Files found;
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = read_whole(folder, files::kDataFiles[i].name);
    return found;
}

bool same(const Files& a, const Files& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].state != b[i].state || a[i].bytes != b[i].bytes) return false;
    }
    return true;
}

// Whether `name` is alike in both folders: missing from both, or a regular
// file in each with the same bytes.  Read a piece at a time, never whole.
bool same_file(const Folder& a, const Folder& b, std::string_view name) {
    OpenFile one = a.open_file(name);
    OpenFile other = b.open_file(name);
    if (one.state() != other.state()) return false;
    if (one.state() != files::FileState::read) return one.state() == files::FileState::missing;
    if (one.size() != other.size()) return false;
    const Piece mine;
    const Piece theirs;
    for (;;) {
        const std::optional<std::size_t> got = one.read(mine.bytes());
        const std::optional<std::size_t> also = other.read(theirs.bytes());
        if (!got || !also || *got != *also) return false;
        if (!std::equal(mine.bytes().begin(), mine.bytes().begin() + static_cast<std::ptrdiff_t>(*got),
                        theirs.bytes().begin())) {
            return false;
        }
        if (*got < kPiece) return true;
    }
}

bool same_files(const Folder& a, const Folder& b) {
    return std::all_of(files::kDataFiles.begin(), files::kDataFiles.end(),
                       [&](const files::DataFile& file) { return same_file(a, b, file.name); });
}

// Creates `name` in `folder` with `bytes`, synced.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a name and its bytes, as every write takes them
bool write_new(const Folder& folder, std::string_view name, std::string_view bytes) {
    NewFile file = folder.create(name);
    return file.made() && file.append(bytes) && file.finish();
}

// Copies the regular file `name` of `from` into a new file of `into`,
// synced; false when it is not there to copy, is longer than kLargestFile,
// or a read or write failed.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then into, as every copy takes them
bool copy_file(const Folder& from, const Folder& into, std::string_view name) {
    OpenFile source = from.open_file(name);
    if (source.state() != files::FileState::read) return false;
    NewFile copy = into.create(name);
    return copy.made() && copy.append_from(source, kLargestFile) && copy.finish();
}

// Removes an own snapshot (or temporary): its files, then the folder.
void remove_snapshot(const Folder& parent, std::string_view name) {
    Folder folder;
    if (folder.open_in(parent, name) != Folder::Opened::ok) return;
    for (const std::string& entry : folder.names()) {
        if (is_data_file(entry) && folder.entry(entry) == Folder::Entry::own_file) folder.remove_file(entry);
    }
    parent.remove_folder(name);
}

// Puts data file `index` (of files::kDataFiles) into a snapshot's folder,
// or nothing when that file is not there: true unless it failed.
using PutFile = std::function<bool(const Folder& folder, std::size_t index)>;

// Writes the snapshot `name` inside `parent`: a fresh temporary folder,
// each file put and synced, the folder synced, one rename, the parent
// synced.  Nothing of it is left when it fails.
bool write_snapshot(const Folder& parent, std::string_view name, const PutFile& put) {
    std::string temporary;
    bool made = false;
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts && !made; ++attempt) {
        temporary = std::string(name) + "." + random_letters() + std::string(kTemporaryEnd);
        made = parent.make(temporary);
    }
    if (!made) return false;
    bool whole = false;
    {
        Folder folder;
        if (folder.open_in(parent, temporary) == Folder::Opened::ok) {
            whole = true;
            for (std::size_t i = 0; i < files::kDataFiles.size() && whole; ++i) whole = put(folder, i);
            whole = whole && folder.sync();
        }
    }
    if (whole && parent.rename(temporary, name)) {
        // The rename stands whatever this says: a snapshot whose entry is
        // not yet durable is still whole where it is.
        (void)parent.sync();
        return true;
    }
    remove_snapshot(parent, temporary);
    return false;
}

// What 备份 holds: this program's snapshots by kind, its temporaries, and
// the foreign entries under those names.
struct Survey {
    std::vector<std::string> days;
    std::vector<std::string> imports;
    std::vector<std::string> restores;
    std::vector<std::string> temporaries;
    std::vector<std::string> foreign;
};

Survey survey(const Folder& root) {
    Survey found;
    for (const std::string& name : root.names()) {
        const bool temporary = is_temporary(name);
        if (!temporary && !is_snapshot_name(name)) continue;  // not a name of ours: not looked at
        if (!is_own_snapshot(root, name)) {
            found.foreign.push_back(std::string(kFolder) + "/" + name);
            continue;
        }
        if (temporary) {
            found.temporaries.push_back(name);
        } else if (is_day(name)) {
            found.days.push_back(name);
        } else if (is_event(name, kBeforeImport)) {
            found.imports.push_back(name);
        } else {
            found.restores.push_back(name);
        }
    }
    for (std::vector<std::string>* kind : {&found.days, &found.imports, &found.restores}) {
        std::sort(kind->begin(), kind->end());
    }
    std::sort(found.foreign.begin(), found.foreign.end());
    return found;
}

// Every own snapshot's name, newest first.  A daily one sorts before the
// snapshots taken later on its day.
std::vector<std::string> newest_first(const Survey& found) {
    std::vector<std::string> all = found.days;
    all.insert(all.end(), found.imports.begin(), found.imports.end());
    all.insert(all.end(), found.restores.begin(), found.restores.end());
    std::sort(all.rbegin(), all.rend());
    return all;
}

void keep_newest(const Folder& root, const std::vector<std::string>& sorted, long keep) {
    if (keep < 0 || sorted.size() <= static_cast<std::size_t>(keep)) return;
    const std::size_t extra = sorted.size() - static_cast<std::size_t>(keep);
    for (std::size_t i = 0; i < extra; ++i) remove_snapshot(root, sorted[i]);
}

enum class Root { ok, missing, refused };

Root open_root(Folder& root) {
    switch (root.open_here(kFolder)) {
    case Folder::Opened::ok:
        return Root::ok;
    case Folder::Opened::missing:
        return Root::missing;
    case Folder::Opened::refused:
        break;
    }
    return Root::refused;
}

// Reads the data files for a snapshot: false when one cannot be copied whole.
bool copyable(const Files& data) {
    return std::none_of(data.begin(), data.end(), [](const files::FileRead& file) {
        return file.state == files::FileState::unreadable || file.bytes.size() > kLargestFile;
    });
}

// The four data files of the working directory as they stand: a snapshot
// copies them from there, never holding them in memory whole.
struct DataFolder {
    Folder folder;
    std::array<files::FileState, files::kDataFiles.size()> states{};
    bool too_long = false;
};

DataFolder look_at_data() {
    DataFolder data;
    if (data.folder.open_path(".") != Folder::Opened::ok) {
        data.states.fill(files::FileState::unreadable);
        return data;
    }
    for (std::size_t i = 0; i < data.states.size(); ++i) {
        const OpenFile file = data.folder.open_file(files::kDataFiles[i].name);
        data.states[i] = file.state();
        data.too_long = data.too_long || file.size() > kLargestFile;
    }
    return data;
}

bool taken_name(const Survey& found, std::string_view name) {
    const auto has = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    return has(found.days) || has(found.imports) || has(found.restores) ||
           std::find(found.foreign.begin(), found.foreign.end(), std::string(kFolder) + "/" + std::string(name)) !=
               found.foreign.end();
}

// Writes a snapshot under the first name of `names` that is free, unless
// the newest snapshot holds the same bytes, then keeps the newest `keep`
// of `kind` (with the new one).  A daily snapshot has one name, and a
// snapshot under it already is today's.
Outcome take(const std::vector<std::string>& names, bool daily, std::vector<std::string> Survey::*kind, long keep) {
    Outcome outcome;
    Folder root;
    Root opened = open_root(root);
    if (opened == Root::refused) {
        outcome.failure = Failure::folder_refused;
        return outcome;
    }
    Survey found;
    if (opened == Root::ok) {
        found = survey(root);
        outcome.foreign = found.foreign;
        for (const std::string& temporary : found.temporaries) remove_snapshot(root, temporary);
        if (daily && taken_name(found, names.front())) {
            keep_newest(root, found.*kind, keep);
            outcome.taken = Taken::exists;
            outcome.name = names.front();
            return outcome;
        }
    }
    const DataFolder data = look_at_data();
    const auto is = [](files::FileState state) {
        return [state](files::FileState file) { return file == state; };
    };
    if (std::all_of(data.states.begin(), data.states.end(), is(files::FileState::missing))) {
        outcome.taken = Taken::nothing_to_copy;
        return outcome;
    }
    if (data.too_long || std::any_of(data.states.begin(), data.states.end(), is(files::FileState::unreadable))) {
        outcome.failure = Failure::data_unreadable;
        return outcome;
    }
    const bool made_root = opened == Root::missing;
    if (made_root) {
        if (!root.make_here(kFolder) || open_root(root) != Root::ok) {
            outcome.failure = Failure::cannot_write;
            return outcome;
        }
        opened = Root::ok;
    }
    const std::vector<std::string> all = newest_first(found);
    if (!all.empty()) {
        Folder newest;
        if (newest.open_in(root, all.front()) == Folder::Opened::ok && same_files(newest, data.folder)) {
            outcome.taken = Taken::unchanged;
            outcome.name = all.front();
            return outcome;
        }
    }
    const auto free_name = std::find_if(names.begin(), names.end(),
                                        [&](const std::string& name) { return !taken_name(found, name); });
    const PutFile copy = [&](const Folder& folder, std::size_t index) {
        return data.states[index] != files::FileState::read ||
               copy_file(data.folder, folder, files::kDataFiles[index].name);
    };
    if (free_name == names.end() || !write_snapshot(root, *free_name, copy)) {
        // A folder made for this snapshot alone goes with it (only while empty).
        if (made_root) (void)platform::remove_folder_here(kFolder);
        outcome.failure = Failure::cannot_write;
        return outcome;
    }
    std::vector<std::string>& same_kind = found.*kind;
    same_kind.insert(std::upper_bound(same_kind.begin(), same_kind.end(), *free_name), *free_name);
    keep_newest(root, same_kind, keep);
    outcome.taken = Taken::written;
    outcome.name = *free_name;
    return outcome;
}

int two_digits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

}  // namespace

Files read_data_files() {
    Files found;
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = files::read_file(files::kDataFiles[i].name, kLargestFile + 1);
    return found;
}

bool none_present(const Files& data) {
    return std::all_of(data.begin(), data.end(),
                       [](const files::FileRead& file) { return file.state == files::FileState::missing; });
}

Stamp now() {
    // "YYYY-MM-DD HHMMSS"
    if (const char* set = std::getenv("LIBRARY_NOW"); set != nullptr) {
        const std::string_view text = set;
        if (text.size() == 17 && is_day(text.substr(0, 10)) && text[10] == ' ' && is_digits(text.substr(11))) {
            const int year = two_digits(text.substr(0)) * 100 + two_digits(text.substr(2));
            return {year, two_digits(text.substr(5)), two_digits(text.substr(8)),
                    two_digits(text.substr(11)), two_digits(text.substr(13)), two_digits(text.substr(15))};
        }
    }
    const platform::LocalTime local = platform::local_time();
    return {local.year, local.month, local.day, local.hour, local.minute, local.second};
}

std::string day_name(const Stamp& stamp) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d", stamp.year % 10000, stamp.month % 100, stamp.day % 100);
    return text;
}

std::string time_name(const Stamp& stamp) {
    char text[16];
    (void)std::snprintf(text, sizeof text, " %02d%02d%02d", stamp.hour % 100, stamp.minute % 100, stamp.second % 100);
    return day_name(stamp) + text;
}

Outcome take_daily() {
    const long keep = settings::read(settings::keep_backups).value;
    if (keep == 0) return {Taken::switched_off, Failure::none, {}, {}};
    return take({day_name(now())}, true, &Survey::days, keep);
}

Outcome take_before(Event event) {
    long keep = settings::read(settings::keep_backups).value;
    if (keep == 0) keep = kEventsKeptWithoutDaily;
    const bool import = event == Event::before_import;
    // Two in the same second take the seconds after it.
    std::vector<std::string> names;
    Stamp stamp = now();
    const int start = (stamp.hour * 60 + stamp.minute) * 60 + stamp.second;
    constexpr int kSecondsTried = 60;
    for (int second = start; second < start + kSecondsTried && second < 24 * 60 * 60; ++second) {
        stamp.hour = second / 3600;
        stamp.minute = second / 60 % 60;
        stamp.second = second % 60;
        names.push_back(time_name(stamp) + " " + std::string(import ? kBeforeImport : kBeforeRestore));
    }
    return take(names, false, import ? &Survey::imports : &Survey::restores, keep);
}

Listing list() {
    Listing listing;
    Folder root;
    const Root opened = open_root(root);
    listing.folder_refused = opened == Root::refused;
    if (opened != Root::ok) return listing;
    const Survey found = survey(root);
    listing.foreign = found.foreign;
    listing.snapshots = newest_first(found);
    return listing;
}

Found read_named(std::string_view name, Files& files) {
    if (name.empty() || name == "." || name == "..") return Found::refused;
    Folder root;
    const Root opened = open_root(root);
    if (opened == Root::missing) return Found::missing;
    if (opened == Root::refused) return Found::refused;
    if (root.entry(name) == Folder::Entry::missing) return Found::missing;
    if (!is_own_snapshot(root, name)) return Found::refused;
    Folder folder;
    if (folder.open_in(root, name) != Folder::Opened::ok) return Found::refused;
    files = read_inside(folder);
    return none_present(files) ? Found::not_a_snapshot : Found::ok;
}

Found read_path(std::string_view path, Files& files) {
    Folder folder;
    switch (folder.open_path(path)) {
    case Folder::Opened::ok:
        break;
    case Folder::Opened::missing:
        return Found::missing;
    case Folder::Opened::refused:
        return Found::refused;
    }
    files = read_inside(folder);
    return none_present(files) ? Found::not_a_snapshot : Found::ok;
}

bool sound(const Files& data) {
    const auto table_sound = [&](std::size_t count, std::size_t records, std::size_t record_size,
                                 files::TableSize size) {
        if (data[count].state == files::FileState::unreadable || data[records].state == files::FileState::unreadable) {
            return false;
        }
        // The count and the slots as a load would take them (files/table.h).
        std::int32_t loaded = 0;
        if (data[count].bytes.size() == sizeof loaded) {
            std::copy_n(data[count].bytes.data(), sizeof loaded, reinterpret_cast<char*>(&loaded));
        }
        const std::size_t held = data[records].bytes.size();
        const std::size_t capacity = files::capacity_in_force(size, held / record_size);
        loaded = files::clamped_count(loaded, capacity);
        return files::table_damage(data[count], data[records].state, held, loaded, record_size, capacity).damage ==
               files::Damage::none;
    };
    const auto setting = [](const settings::Setting& of) {
        return static_cast<std::size_t>(settings::read(of).value);
    };
    return table_sound(0, 1, files::kBookRecordSize, {setting(settings::max_books), files::kMostBooks}) &&
           table_sound(2, 3, files::kUserRecordSize, {setting(settings::max_readers), files::kMostReaders});
}

std::string newest_sound_other_than(const Files& current) {
    const Listing listing = list();
    for (const std::string& name : listing.snapshots) {
        Files files;
        if (read_named(name, files) == Found::ok && !same(files, current) && sound(files)) return name;
    }
    return {};
}

CopyOutcome copy_to(std::string_view path, const Files& data) {
    CopyOutcome outcome;
    if (none_present(data)) {
        outcome.result = Copied::nothing_to_copy;
        return outcome;
    }
    if (!copyable(data)) {
        outcome.result = Copied::data_unreadable;
        return outcome;
    }
    Folder outside;
    if (outside.open_path(path) != Folder::Opened::ok) {
        outcome.result = Copied::folder_missing;
        return outcome;
    }
    outcome.name = std::string(kOutsidePrefix) + " " + time_name(now());
    const PutFile put = [&](const Folder& folder, std::size_t index) {
        return data[index].state != files::FileState::read ||
               write_new(folder, files::kDataFiles[index].name, data[index].bytes);
    };
    if (!write_snapshot(outside, outcome.name, put)) {
        outcome.result = Copied::cannot_write;
        return outcome;
    }
    Folder copy;
    if (copy.open_in(outside, outcome.name) != Folder::Opened::ok || !same(read_inside(copy), data)) {
        outcome.result = Copied::verify_failed;
        return outcome;
    }
    outcome.result = Copied::ok;
    return outcome;
}

}  // namespace snapshots
