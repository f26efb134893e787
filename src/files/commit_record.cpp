/*
 * Turns the record of a save into text and back, and gives nothing for text that is not whole. The
 * writer appends a block for each entry and closes with a hash of all that precedes it. The reader
 * checks size, heading and that closing hash first, and only then hands the lines to the parser
 * for the heading's format. Both parsers take lines off the front of a view, and the first bad
 * field ends the parse, so no partial record comes out. Range bytes stand raw between the lines,
 * so writer and parser must agree on every length and newline.
 */
#include "files/commit_record.h"

#include <algorithm>
#include <cstring>

#include "files/files.h"
#include "files/names.h"

namespace files::commit_record {
namespace {

// Each heading includes its newline, so a prefix match covers the whole line and the text after it
// begins at the next one.
constexpr std::string_view kHeading = "library commit 3\n";
constexpr std::string_view kFormerHeading = "library commit 2\n";
constexpr std::string_view kLegacyHeading = "library commit 1\n";

// Digits only: a sign, a blank or an empty text gives nothing. The bound is tested before
// multiplying, so the value cannot wrap: after 1844674407370955161 a last digit 5 gives exactly
// UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and is refused.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The fields of a line split at single blanks.
std::vector<std::string_view> fields(std::string_view line) {
    // Two blanks in a row give an empty field and an empty line gives one, so the callers' exact
    // field counts catch stray blanks.
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t blank = line.find(' ');
        parts.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) return parts;
        line.remove_prefix(blank + 1);
    }
}

}  // namespace

// FNV-1a taken eight bytes (little-endian) at a time, then byte by byte: a
// save hashes some 300 KB, and one multiplication per byte would cost more
// than the rest of its work.  It guards against damage, not against an
// adversary (the record's trust comes from who owns it), so it need not be
// a standard hash.
std::uint64_t hash(std::string_view bytes) {
    constexpr std::uint64_t prime = 1099511628211ULL;
    std::uint64_t value = 14695981039346656037ULL;
    std::size_t at = 0;
    // Eleven bytes take one step as a word and three as single bytes. Records already on disk
    // carry these values, so another grouping would make them unreadable.
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);  // the files are little-endian anyway
        value = (value ^ word) * prime;
    }
    for (; at < bytes.size(); ++at) value = (value ^ static_cast<unsigned char>(bytes[at])) * prime;
    return value;
}

std::string format(const Record& record) {
    std::string text(kHeading);
    text += "sequence " + std::to_string(record.sequence) + "\n";
    for (const Entry& entry : record.entries) {
        // An empty temporary is what marks an entry as written in place; its own hash is then not
        // stored, since each range carries one.
        if (!entry.temporary.empty()) {
            text += "replace " + entry.name + " " + entry.temporary + " " + std::to_string(entry.size) + " " +
                    std::to_string(entry.hash) + "\n";
            continue;
        }
        text += "write " + entry.name + " " + std::to_string(entry.size) + " " + std::to_string(entry.ranges.size()) +
                "\n";
        for (const Range& range : entry.ranges) {
            text += std::to_string(range.offset) + " " + std::to_string(range.bytes.size()) + " " +
                    std::to_string(hash(range.bytes)) + "\n";
            // The bytes may contain newlines themselves, so the length on the line before, not the
            // newline after, tells the parser where they end.
            text += range.bytes;
            text += '\n';
        }
    }
    // The hash is computed before the append, so it covers the text up to but not including the
    // end line.
    text += "end " + std::to_string(hash(text)) + "\n";
    return text;
}

namespace {

// The next line of `text` (without its newline), taken off the front;
// nothing when no newline is left.
std::optional<std::string_view> next_line(std::string_view& text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

// What every entry must satisfy: a data file, named once, within its
// largest size.
bool acceptable(const Entry& entry, const std::vector<Entry>& earlier) {
    const int index = names::data_file_index(entry.name);
    if (index < 0 || entry.size > kDataFiles[static_cast<std::size_t>(index)].largest) return false;
    // As a name passes only once, the list stays short enough for a linear search.
    return std::none_of(earlier.begin(), earlier.end(), [&](const Entry& other) { return other.name == entry.name; });
}

// The base must be the entry's own name, or a record could put one data file's temporary over
// another.
bool own_temporary_of(std::string_view temporary, std::string_view name) {
    const auto parsed = names::parse_temporary(temporary);
    return parsed && !parsed->legacy && parsed->base == name;
}

// The body of the two earlier formats: one replacement per line.
std::optional<Record> parse_replacements(std::string_view lines, bool legacy) {
    Record record;
    while (!lines.empty()) {
        const auto line = next_line(lines);
        if (!line) return std::nullopt;
        const auto parts = fields(*line);
        if (parts.size() != (legacy ? 3U : 4U)) return std::nullopt;
        Entry entry;
        entry.name = std::string(parts[0]);
        // The oldest format has no field for the temporary, so its name is derived and size and
        // hash sit one place earlier.
        entry.temporary = legacy ? entry.name + ".tmp" : std::string(parts[1]);
        if (!legacy && !own_temporary_of(entry.temporary, entry.name)) return std::nullopt;
        const auto size = decimal(parts[legacy ? 1 : 2]);
        const auto checksum = decimal(parts[legacy ? 2 : 3]);
        if (!size || !checksum) return std::nullopt;
        entry.size = static_cast<std::size_t>(*size);
        entry.hash = *checksum;
        if (!acceptable(entry, record.entries)) return std::nullopt;
        record.entries.push_back(std::move(entry));
    }
    return record;
}

std::optional<Record> parse_current(std::string_view lines) {
    Record record;
    const auto first = next_line(lines);
    if (!first) return std::nullopt;
    const auto heading = fields(*first);
    if (heading.size() != 2 || heading[0] != "sequence") return std::nullopt;
    const auto sequence = decimal(heading[1]);
    if (!sequence) return std::nullopt;
    record.sequence = *sequence;
    while (!lines.empty()) {
        const auto line = next_line(lines);
        if (!line) return std::nullopt;
        const auto parts = fields(*line);
        Entry entry;
        if (parts.size() == 5 && parts[0] == "replace") {
            entry.name = std::string(parts[1]);
            entry.temporary = std::string(parts[2]);
            const auto size = decimal(parts[3]);
            const auto checksum = decimal(parts[4]);
            if (!size || !checksum || !own_temporary_of(entry.temporary, entry.name)) return std::nullopt;
            entry.size = static_cast<std::size_t>(*size);
            entry.hash = *checksum;
        } else if (parts.size() == 4 && parts[0] == "write") {
            entry.name = std::string(parts[1]);
            const auto size = decimal(parts[2]);
            const auto count = decimal(parts[3]);
            // A count of 0 is valid: the entry then only sets the final size. Nothing is reserved
            // from the count, and a count too high ends the loop when the lines run out.
            if (!size || !count || *count > kLargest) return std::nullopt;
            entry.size = static_cast<std::size_t>(*size);
            for (std::uint64_t i = 0; i < *count; ++i) {
                const auto range_line = next_line(lines);
                if (!range_line) return std::nullopt;
                const auto range = fields(*range_line);
                if (range.size() != 3) return std::nullopt;
                // Offset is compared with the size first, so the subtraction after it cannot wrap:
                // with size 10 and offset 8, a length of 2 passes and 3 is refused. Length must
                // also stay below what is left of the record, because the newline after the bytes
                // is read too.
                const auto offset = decimal(range[0]);
                const auto length = decimal(range[1]);
                const auto checksum = decimal(range[2]);
                // The range lies inside the file's final size and the record.
                if (!offset || !length || !checksum || *offset > entry.size || *length > entry.size - *offset ||
                    *length >= lines.size() || lines[*length] != '\n') {
                    return std::nullopt;
                }
                const std::string_view bytes = lines.substr(0, *length);
                if (hash(bytes) != *checksum) return std::nullopt;
                entry.ranges.push_back({*offset, bytes});
                // Skips the bytes and their newline, so the next line read is a range line or a
                // new entry.
                lines.remove_prefix(*length + 1);
            }
        } else {
            return std::nullopt;
        }
        if (!acceptable(entry, record.entries)) return std::nullopt;
        record.entries.push_back(std::move(entry));
    }
    return record;
}

}  // namespace

std::optional<Record> parse(std::string_view text, bool legacy) {
    const bool current = !legacy && text.starts_with(kHeading);
    // A legacy record must carry the oldest heading, and that heading is refused anywhere else.
    const std::string_view heading = legacy ? kLegacyHeading : current ? kHeading : kFormerHeading;
    if (text.size() > kLargest || !text.starts_with(heading) || !text.ends_with("\n")) return std::nullopt;
    // The search runs backwards from before the final newline, so newlines inside range bytes
    // cannot be mistaken for the start of the end line. The heading test above guarantees enough
    // text for the subtraction.
    const std::size_t last_line = text.rfind('\n', text.size() - 2);
    if (last_line == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(0, last_line + 1);
    const std::string_view end_line = text.substr(last_line + 1, text.size() - last_line - 2);
    // A malformed number gives an empty optional, which never equals the hash, so it is refused
    // here as well.
    if (!end_line.starts_with("end ") || decimal(end_line.substr(4)) != hash(body)) return std::nullopt;
    const std::string_view lines = body.substr(heading.size());
    auto record = current ? parse_current(lines) : parse_replacements(lines, legacy);
    if (!record || record->entries.empty()) return std::nullopt;
    return record;
}

}  // namespace files::commit_record
