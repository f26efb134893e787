// Fuzz target: arbitrary bytes as the four data files, then a fixed visit of
// every screen that shows what they hold.
//
// Input: one byte that, with its top bit set, plants a hostile entry in the
// folder (the other bits choose it: fuzz_common.h); then for each of
// "num.txt", "bookdate.txt", "usernum.txt" and "userdate.txt" in turn, a
// 2-byte little-endian length and that many bytes (fewer when the input ends
// first); a length of 0xFFFF leaves the file out.
// The visit signs in as the first stored reader when the loader will find
// them (else registers and signs in a new one), lists and queries the
// catalogue, shows the reader's information and loans, returns and borrows a
// book, modifies one, logs out and signs in again (the files are loaded a
// second time), and ends.  Every data file the program wrote must be
// consistent, and a planted entry and all beside the folder as they were.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "support/session.h"

namespace {

// A stored text as read_word would take it back, when it can be typed.
std::optional<std::string> typable(std::string_view field, std::size_t place) {
    const std::size_t end = field.find('\0');
    const std::string_view text = field.substr(0, end);
    if (text.empty() || text.size() >= place) return std::nullopt;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return std::nullopt;
    }
    return std::string(text);
}

// Where a text field sits in a record, and the place it is typed into.
struct FieldAt {
    std::size_t record_size;
    std::size_t offset;
    std::size_t size;
    std::size_t place;
};

// The first record's field as the loader will hold it, if it loads one.
std::optional<std::string> first_field(const std::optional<std::string>& count_file,
                                       const std::optional<std::string>& records, const FieldAt& field) {
    if (!count_file || count_file->size() != 4 || !records || records->size() < field.record_size) {
        return std::nullopt;
    }
    std::int32_t count = 0;
    std::memcpy(&count, count_file->data(), 4);
    if (count < 1) return std::nullopt;
    return typable(std::string_view(*records).substr(field.offset, field.size), field.place);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ::setenv("LC_ALL", "C", 1);
    if (size == 0) return 0;
    const session::Directory directory(fuzzing::Scratch::get().path());
    directory.write("library.conf", fuzzing::conf_text());
    std::optional<fuzzing::Hostile> hostile;
    if ((data[0] & 0x80U) != 0) hostile = fuzzing::hostile_entry(data[0] & 0x7FU);
    std::optional<std::string> written[4];
    std::size_t at = 1;
    for (int file = 0; file < 4; ++file) {
        if (at + 2 > size) break;
        const std::size_t length = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8U);
        at += 2;
        if (length == 0xFFFF) continue;
        const std::size_t taken = std::min(length, size - at);
        written[file] = std::string(reinterpret_cast<const char*>(data + at), taken);
        directory.write(session::data_files[file], *written[file]);
        at += taken;
    }
    if (hostile) {
        fuzzing::plant(directory, *hostile);
        if (const auto index = fuzzing::data_file_index(hostile->name)) written[*index].reset();
    }
    const session::Files before = directory.files();

    const auto username = first_field(written[2], written[3], {sizeof(User), offsetof(User, username), 20, 20});
    const auto number = first_field(written[0], written[1], {sizeof(Book), offsetof(Book, number), 50, 20});
    const auto loan = first_field(written[2], written[3], {sizeof(User), offsetof(User, loans), 50, 20});
    const std::string sign_in = username ? "1\n" + *username + "\n" : "2\nfz n c s\n1\nfz\n";
    const std::string book = number.value_or("nothing");
    std::string script = sign_in;
    script += "1\n5\n\n1\n" + book + "\nY\nnothing\n0\n";  // list, query, query a missing number
    script += "3\n1\n1\n3\n";                              // reader information, back
    script += "2\n2\n" + loan.value_or("nothing") + "\n";  // return the first loan
    script += "1\n" + book + "\nY\n0\n";                   // borrow it again
    script += "1\n3\n" + book + "\nY\nM1 t a p d 2.5\n0\n";  // modify the book
    script += "3\n4\n" + sign_in + "1\n5\n\n0\n3\n1\n2\n";   // log out, in again, list, log out
    script += "0\n";
    directory.run(script);

    // A table the program saved must be whole.
    bool rewritten[4] = {};
    for (int file = 0; file < 4; ++file) rewritten[file] = directory.read(session::data_files[file]) != written[file];
    if (hostile) {
        fuzzing::check_planted(directory, *hostile, before, rewritten[0] || rewritten[1], rewritten[2] || rewritten[3]);
    } else {
        fuzzing::check_files(directory, rewritten[0] || rewritten[1], rewritten[2] || rewritten[3]);
    }
    return 0;
}
