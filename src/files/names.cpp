/*
 * Builds and recognises the names of temporaries. fresh_temporary puts a random part and the
 * suffix after whatever base it gets, while parse_temporary takes such a name apart and accepts it
 * only for a known base. is_own_name runs the same checks on a lowercased copy.
 */
#include "files/names.h"

#include <random>

#include "files/files.h"

namespace files::names {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool random_character(char c) { return kAlphabet.find(c) != std::string_view::npos; }

}  // namespace

std::string fresh_temporary(std::string_view base) {
    // The operating system's random source: a name nobody can guess ahead.
    static std::random_device source;
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string name(base);
    name += '.';
    for (std::size_t i = 0; i < kRandomLength; ++i) name += kAlphabet[pick(source)];
    name += kSuffix;
    return name;
}

// The returned base is a view into `name`, whose characters must outlive it.
std::optional<Temporary> parse_temporary(std::string_view name) {
    if (!name.ends_with(kSuffix)) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    if (is_known_base(stem)) return Temporary{stem, true};
    // The length test comes first because the unsigned subtraction would wrap on a short stem.
    // "library.commit.Ab3xY9" has 21 characters, so the dot must be at index 14.
    if (stem.size() < kRandomLength + 1 || stem[stem.size() - kRandomLength - 1] != '.') return std::nullopt;
    const std::string_view random = stem.substr(stem.size() - kRandomLength);
    for (const char c : random) {
        if (!random_character(c)) return std::nullopt;
    }
    const std::string_view base = stem.substr(0, stem.size() - kRandomLength - 1);
    if (!is_known_base(base)) return std::nullopt;
    return Temporary{base, false};
}

bool is_known_base(std::string_view base) {
    return data_file_index(base) >= 0 || base == kSettingFile || base == kCommitBase;
}

bool is_own_name(std::string_view name) {
    std::string folded(name);
    // Lowercase letters are in kAlphabet too, so a folded random part still parses.
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string_view fixed : kFolderFiles) {
        if (folded == fixed) return true;
    }
    if (folded == kSnapshotFolder) return true;
    // A known base too ("library.commit"): its writer's temporary beside it
    // would have the pattern of the program's own.
    return is_known_base(folded) || parse_temporary(folded).has_value();
}

// The comparison is exact: a caller that ignores case folds the name first.
int data_file_index(std::string_view name) {
    for (std::size_t i = 0; i < kDataFiles.size(); ++i) {
        if (kDataFiles[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace files::names
