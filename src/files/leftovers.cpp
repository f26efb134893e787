/*
 * Removes one file's leftover temporaries from the working directory, passing over entries that
 * are not this user's private files, and syncs once if any went.
 */
#include "files/files.h"
#include "files/names.h"
#include "files/platform.h"

namespace files {

void remove_leftover_temporaries(std::string_view name) {
    bool removed = false;
    for (const std::string& entry : platform::list_directory()) {
        const auto temporary = names::parse_temporary(entry);
        if (!temporary || temporary->base != name || !platform::is_own_private_file(entry)) continue;
        // The call stands first so that an earlier success cannot short-circuit it.
        removed = remove_entry(entry) || removed;
    }
    if (removed) sync_entries();
}

}  // namespace files
