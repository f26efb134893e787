// Fuzz target: the whole dialogue, in-process, typed from arbitrary bytes.
//
// The first byte chooses how the run is set up: bit 0 a UTF-8 terminal
// (input converted to GBK) instead of a GBK one, bits 1-3 how many bytes each
// read of the input gets (so characters and lines are split anywhere), bit 4
// a library that already holds books and readers with loans, bit 5 a hostile
// entry planted in the folder, which the next byte chooses (fuzz_common.h).
// The rest is typed at the program, in a fresh data directory with an
// administrator password ("abcdef"), until it ends.  Afterwards the data
// files must be consistent, and a planted entry and all beside the folder
// as they were.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fuzz_common.h"
#include "support/records.h"
#include "support/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned options = data[0];
    const bool planting = (options & 32U) != 0;
    if (planting && size < 2) return 0;
    const std::size_t skipped = planting ? 2 : 1;
    const std::string_view input(reinterpret_cast<const char*>(data + skipped), size - skipped);
    static constexpr std::size_t chunks[] = {4096, 1, 2, 3, 5, 16, 100, 1000};

    ::setenv("LC_ALL", (options & 1U) != 0 ? "C.UTF-8" : "C", 1);
    const session::Directory directory(fuzzing::Scratch::get().path());
    directory.write("library.conf", fuzzing::conf_text());
    if ((options & 16U) != 0) {
        directory.write(records::sample_library());
    }
    std::optional<fuzzing::Hostile> hostile;
    if (planting) {
        hostile = fuzzing::hostile_entry(data[1]);
        fuzzing::plant(directory, *hostile);
    }
    const session::Files before = directory.files();
    directory.run(input, nullptr, chunks[(options >> 1U) & 7U]);
    if (hostile) {
        fuzzing::check_planted(directory, *hostile, before);
    } else {
        fuzzing::check_files(directory);
    }
    return 0;
}
