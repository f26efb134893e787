// The commit record of a save of several files, inside src/files only.
//
//     library commit 2
//     NAME TEMPORARY SIZE HASH      one line per file of the save
//     end HASH                      of every byte before this line
//
// Written whole and synced, it says the save is decided: each TEMPORARY of
// SIZE bytes hashing to HASH replaces NAME.  The earlier format ("library
// commit 1", lines "NAME SIZE HASH", temporaries "NAME.tmp") is read too.
// A record is read as untrusted input: only the four data files, each once,
// no size beyond what a table can have, temporaries of the right form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files::commit_record {

// Far more than four lines need; a larger record is not one of ours.
inline constexpr std::size_t kLargest = 4096;

struct Entry {
    std::string name;
    std::string temporary;
    std::size_t size = 0;
    std::uint64_t hash = 0;
};

std::uint64_t hash(std::string_view bytes);

std::string format(const std::vector<Entry>& entries);

// The entries of a whole, well-formed record; nothing otherwise.  `legacy`
// says whether the record came from the fixed name of the earlier format.
std::optional<std::vector<Entry>> parse(std::string_view text, bool legacy);

}  // namespace files::commit_record
