// The names a save uses beside the data files, inside src/files only.
//
// A temporary of the file NAME is "NAME.XXXXXX.tmp" and a commit record
// "library.commit.XXXXXX.tmp", with six random letters or digits, created
// new each time (never reused, so a link planted under a name can never be
// written through).  The fixed names of the earlier format, "NAME.tmp" and
// "library.commit.tmp", are still recognised so that a folder an older
// release left after a crash is recovered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/files.h"

namespace files::names {

inline constexpr std::string_view kCommitBase = "library.commit";
using files::kSettingFile;

// "BASE.XXXXXX.tmp" with fresh random characters.
std::string fresh_temporary(std::string_view base);

// The base of a temporary's name ("bookdate.txt" for
// "bookdate.txt.Ab3xY9.tmp" or "bookdate.txt.tmp"), when `name` has that
// form; `legacy` tells which.
struct Temporary {
    std::string_view base;
    bool legacy;
};
std::optional<Temporary> parse_temporary(std::string_view name);

// True for the data files, the setting file and the commit record: the
// bases whose temporaries belong to this program.
bool is_known_base(std::string_view base);

// True for a name the program keeps or may create in its data folder: the
// data files, the lock, the setting file, the commit records' base, and
// every name of the temporaries' and commit records' patterns.  Letters
// are compared without case, as Windows compares them.  Nothing else may
// create or replace such a name.
bool is_own_name(std::string_view name);


// Index in kDataFiles, or -1.
int data_file_index(std::string_view name);

}  // namespace files::names
