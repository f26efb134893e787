// The commit record of a save, inside src/files only.
//
//     library commit 3
//     sequence N                          the save's place among its run's saves
//     replace NAME TEMPORARY SIZE HASH    NAME replaced whole by TEMPORARY
//     write NAME SIZE RANGES              NAME written in place, then cut to SIZE;
//     OFFSET LENGTH HASH                    each of its RANGES is this line,
//     <LENGTH bytes>                        the range's bytes and a newline
//     end HASH                            of every byte before this line
//
// Written whole and synced, it says the save is decided (save.cpp).  The
// earlier formats ("library commit 2" with lines "NAME TEMPORARY SIZE
// HASH", and "library commit 1" with lines "NAME SIZE HASH" and temporaries
// "NAME.tmp") are read too, as records of whole replacements with sequence
// 0.  A record is read as untrusted input: only the four data files, each
// once, no size beyond what a table can have, no range past its file's
// size, temporaries of the right form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace files::commit_record {

// The largest record: every data file at its largest, as ranges, with room
// for the lines around them.
inline constexpr std::size_t kLargest = [] {
    std::size_t total = 64 * 1024;
    for (const DataFile& file : kDataFiles) total += file.largest;
    return total;
}();

struct Range {
    std::uint64_t offset = 0;
    std::string_view bytes;
};

struct Entry {
    std::string name;
    std::string temporary;  // empty: written in place
    std::size_t size = 0;   // the file's final size
    std::uint64_t hash = 0;  // of the temporary's bytes (replacements only)
    std::vector<Range> ranges;  // written in place only
};

struct Record {
    std::uint64_t sequence = 0;
    std::vector<Entry> entries;
};

std::uint64_t hash(std::string_view bytes);

std::string format(const Record& record);

// A whole, well-formed record; nothing otherwise.  `legacy` says whether
// it came from the fixed name of the oldest format.  The ranges point
// into `text`.
std::optional<Record> parse(std::string_view text, bool legacy);

}  // namespace files::commit_record
