// What both fuzz targets share: the administrator password every run can
// cancel readers with, and a finding turned into a crash libFuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "password/admin_password.h"
#include "session.h"

namespace fuzzing {

// The password of the seeds; one iteration keeps a cancellation cheap.
inline constexpr std::string_view password = "abcdef";

inline const std::string& conf_text() {
    static const std::string text = [] {
        const auto hash = admin::make_hash(password, 1);
        if (!hash) std::abort();
        return "admin_password = " + admin::format_hash(*hash) + "\n";
    }();
    return text;
}

// The files a run left must be consistent; anything else is a bug.
inline void check_files(const session::Directory& directory, bool catalogue = true, bool readers = true) {
    const std::string problems = session::inconsistency(directory, catalogue, readers);
    if (problems.empty()) return;
    std::fprintf(stderr, "inconsistent data files: %s\n", problems.c_str());
    std::abort();
}

}  // namespace fuzzing
