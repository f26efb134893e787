#include "files/commit_record.h"

#include <cstring>

#include "files/files.h"
#include "files/names.h"

namespace files::commit_record {
namespace {

constexpr std::string_view kHeading = "library commit 2\n";
constexpr std::string_view kLegacyHeading = "library commit 1\n";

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
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);  // the files are little-endian anyway
        value = (value ^ word) * prime;
    }
    for (; at < bytes.size(); ++at) value = (value ^ static_cast<unsigned char>(bytes[at])) * prime;
    return value;
}

std::string format(const std::vector<Entry>& entries) {
    std::string text(kHeading);
    for (const Entry& entry : entries) {
        text += entry.name + " " + entry.temporary + " " + std::to_string(entry.size) + " " +
                std::to_string(entry.hash) + "\n";
    }
    text += "end " + std::to_string(hash(text)) + "\n";
    return text;
}

std::optional<std::vector<Entry>> parse(std::string_view text, bool legacy) {
    const std::string_view heading = legacy ? kLegacyHeading : kHeading;
    if (text.size() > kLargest || !text.starts_with(heading) || !text.ends_with("\n")) return std::nullopt;
    const std::size_t last_line = text.rfind('\n', text.size() - 2);
    const std::string_view body = text.substr(0, last_line + 1);
    const std::string_view end_line = text.substr(last_line + 1, text.size() - last_line - 2);
    if (!end_line.starts_with("end ") || decimal(end_line.substr(4)) != hash(body)) return std::nullopt;

    std::vector<Entry> entries;
    std::string_view lines = body.substr(heading.size());
    while (!lines.empty()) {
        const std::size_t line_end = lines.find('\n');
        const auto parts = fields(lines.substr(0, line_end));
        lines.remove_prefix(line_end + 1);
        if (parts.size() != (legacy ? 3U : 4U)) return std::nullopt;
        Entry entry;
        entry.name = std::string(parts[0]);
        const int index = names::data_file_index(entry.name);
        if (index < 0) return std::nullopt;
        for (const Entry& earlier : entries) {
            if (earlier.name == entry.name) return std::nullopt;
        }
        if (legacy) {
            entry.temporary = entry.name + ".tmp";
        } else {
            entry.temporary = std::string(parts[1]);
            const auto temporary = names::parse_temporary(entry.temporary);
            if (!temporary || temporary->legacy || temporary->base != entry.name) return std::nullopt;
        }
        const auto size = decimal(parts[legacy ? 1 : 2]);
        const auto checksum = decimal(parts[legacy ? 2 : 3]);
        if (!size || !checksum || *size > kDataFiles[static_cast<std::size_t>(index)].largest) return std::nullopt;
        entry.size = static_cast<std::size_t>(*size);
        entry.hash = *checksum;
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) return std::nullopt;
    return entries;
}

}  // namespace files::commit_record
