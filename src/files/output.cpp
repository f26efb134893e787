// The one way a program of the project writes a file the person names (an
// export's --output): the whole bytes to a fresh temporary beside it,
// synced, then renamed over the name.  The temporary is created new
// without following a link, and a rename replaces the entry at the name
// and never writes through it, so a link planted there cannot lead the
// bytes elsewhere; a write that fails leaves the old file as it was.

#include <string>

#include "files/files.h"
#include "files/names.h"
#include "files/platform.h"

namespace files {
namespace {

// The last part of a path, after either separator (Windows takes both).
std::string_view last_part(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and its bytes, as every write takes them
Output write_output(std::string_view path, std::string_view bytes) {
    const std::string_view name = last_part(path);
    if (name.empty() || name == "." || name == "..") return Output::not_a_file;
    if (names::is_own_name(name)) return Output::own_name;
    switch (platform::inspect_output(path)) {
    case platform::OutputEntry::missing:
    case platform::OutputEntry::regular:
        break;
    case platform::OutputEntry::not_a_file:
        return Output::not_a_file;
    case platform::OutputEntry::in_use:
        return Output::in_use;
    case platform::OutputEntry::own_file:
        return Output::own_name;
    }
    // The permissions a data file would get at that name.
    platform::Target target = platform::inspect_target(path);
    if (target.kind == platform::Target::Kind::refused) return Output::not_writable;

    platform::NewFile file;
    std::string temporary;
    constexpr int attempts = 16;
    auto created = platform::NewFile::Created::exists;
    for (int attempt = 0; attempt < attempts && created == platform::NewFile::Created::exists; ++attempt) {
        temporary = names::fresh_temporary(path);
        created = file.create(temporary, Access::data, target);
    }
    if (created != platform::NewFile::Created::ok) return Output::not_writable;
    const bool whole = file.write(bytes) == bytes.size() && file.sync();
    if (!file.close() || !whole) {
        platform::remove(temporary);
        return Output::write_failed;
    }
    if (!platform::rename(temporary, path)) {
        platform::remove(temporary);
        return Output::not_writable;
    }
    platform::apply_access(path, Access::data, target);
    return Output::written;
}

}  // namespace files
