// What library-data needs of the system beyond the data folder (which is
// src/files' business): its arguments, its standard streams, the person's
// own files, and the program that opens a CSV file.  system_posix.cpp and
// system_windows.cpp each provide all of it.
//
// A path is held as the person gave it: bytes in the locale's encoding on
// POSIX systems, UTF-8 on Windows (whose command line is UTF-16).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data_tool::system {

// Standard error as binary as the other streams are.  After console::start().
void start();

// The arguments after the program's name.
std::vector<std::string> arguments(int argc, char** argv);

// A path as UTF-8, for messages.
std::string path_text(std::string_view path);

// --- Standard streams --------------------------------------------------------

bool output_is_terminal();
// False when not every byte could be written.
bool write_output(std::string_view bytes);
// Bytes as the terminal takes them (GBK, or UTF-8 where it speaks UTF-8).
void write_error(std::string_view bytes);

// --- The person's files --------------------------------------------------------

enum class Read {
    ok,
    missing,
    not_a_file,  // a directory
    unreadable,  // no permission, or an error while reading
    in_use,      // another program holds it open and lets nobody read it
    too_large,   // more than the limit asked for
};

struct UserFile {
    Read state = Read::missing;
    std::string bytes;
};

UserFile read_user_file(std::string_view path, std::size_t limit);

// A folder of this run's own in the system's temporary folder, for a
// library that writes only to a file it names: made new, so nobody else
// has put anything in it and nobody else can; removed, with the file, when
// it goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return !path_.empty(); }
    // The path of its one file, as the library takes a path: bytes here,
    // UTF-8 on Windows.
    std::string file() const;
    // The bytes of that file, which it then removes; empty when it cannot
    // be read.
    std::optional<std::string> take_file();
    // Where the library may put temporary files of its own: this folder,
    // or empty for the system's temporary folder (on Windows, where the
    // library takes such a path in the ANSI code page, which the folder's
    // name may not fit).
    std::string library_temporaries() const;

private:
    std::string path_;
};

// The path made absolute, to say where a file is.
std::string full_path(std::string_view path);

enum class Opened {
    opened,      // handed to the program the system associates with it
    no_program,   // the system knows no program for it
    failed,
    unsupported,  // this system has no such service
};

Opened open_with_program(std::string_view path);

// A folder the person picks in the system's folder chooser (Windows): for
// a backup onto a USB stick from a Start-menu entry.
struct ChosenFolder {
    enum class State { chosen, cancelled, unsupported } state = State::unsupported;
    std::string path;  // when chosen
};
ChosenFolder choose_folder();

}  // namespace data_tool::system
