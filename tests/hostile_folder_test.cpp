// The real program in a data folder where another account has planted
// entries at the names it uses: links (to a file outside the folder,
// dangling, to a directory, to /dev/zero), FIFOs, directories and files of
// that other account, at each data file, each temporary name (the fixed
// names of earlier releases and one of the random pattern) and the commit
// record (the lock: second_copy_test).  Whatever is planted, the program ends within 5
// seconds, writes and creates nothing outside its folder, follows no link,
// and every data file is byte for byte as before unless the save that
// replaced it was legitimate.  Beside the table: a file-size limit, and the
// permissions of the files a save creates or replaces.
//
// Everything aimed at lies in a scratch tree (support/scratch.h); under root
// the program runs as nobody, so that permissions bind it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/library_run.h"
#include "support/records.h"
#include "support/scratch.h"
#include "support/session.h"

namespace fs = std::filesystem;
using testing_support::LibraryDir;
using testing_support::Scratch;
using testing_support::Entry;
using testing_support::Tree;

namespace {

enum class Role { data_file, temporary };

struct Case {
    std::string name;  // where the entry is planted
    Role role;
    Entry entry;
};

// Signs in as li (a save of the readers), borrows B2 (a save of both tables)
// and ends.
constexpr std::string_view kScript = "1\nli\n2\n1\nB2\nY\n0\n0\n";
constexpr unsigned kDataMode = 0640;

bool is_count_file(const std::string& name) { return name == "num.txt" || name == "usernum.txt"; }

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

void write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms(mode));
}

// The sample library, the program's account's own.
void write_library(const Scratch& scratch, const LibraryDir& folder) {
    const records::Library& library = records::sample_library();
    const std::string_view bytes[] = {library.num, library.bookdate, library.usernum, library.userdate};
    for (std::size_t i = 0; i < 4; ++i) {
        const fs::path path = folder.path() / session::data_files[i];
        write_file(path, bytes[i], kDataMode);
        scratch.hand_over(path);
    }
}

std::string sample_bytes(const std::string& name) {
    const records::Library& library = records::sample_library();
    if (name == "num.txt") return library.num;
    if (name == "bookdate.txt") return library.bookdate;
    if (name == "usernum.txt") return library.usernum;
    return library.userdate;
}

// The data files after kScript in a clean folder: what a legitimate save
// leaves.
Tree saved_files(const Scratch& scratch) {
    const LibraryDir clean(scratch.path());
    scratch.hand_over(clean.path());
    write_library(scratch, clean);
    const testing_support::Run run = scratch.run(clean, kScript);
    EXPECT_EQ(run.exit_code, 0) << run.text();
    Tree files = testing_support::snapshot(clean.path());
    files.erase("library.lock");
    return files;
}

std::vector<Case> cases() {
    const std::vector<Entry> everywhere = {Entry::link_to_file, Entry::dangling_link, Entry::link_to_directory,
                                           Entry::link_to_dev_zero, Entry::fifo, Entry::directory,
                                           Entry::unreadable_file};
    std::vector<Case> all;
    for (const char* name : session::data_files) {
        for (const Entry entry : everywhere) all.push_back({name, Role::data_file, entry});
        all.push_back({name, Role::data_file, Entry::read_only_file});
        all.push_back({name, Role::data_file, Entry::locked_out_file});
    }
    std::vector<std::string> temporaries;
    for (const char* name : session::data_files) temporaries.push_back(std::string(name) + ".tmp");
    temporaries.insert(temporaries.end(), {"library.commit.tmp", "bookdate.txt.ABC123.tmp", "library.commit.ABC123.tmp"});
    for (const std::string& name : temporaries) {
        for (const Entry entry : everywhere) all.push_back({name, Role::temporary, entry});
        all.push_back({name, Role::temporary, Entry::open_to_all_file});
    }
    return all;
}

void PrintTo(const Case& planted, std::ostream* out) {
    *out << testing_support::entry_name(planted.entry) << " at " << planted.name;
}

// The end of what the program wrote, for a failure's message.
std::string ending(const std::string& text) {
    constexpr std::size_t shown = 600;
    return text.size() <= shown ? text : "..." + text.substr(text.size() - shown);
}

class HostileFolder : public testing::TestWithParam<Case> {};

TEST_P(HostileFolder, NothingOutsideChangesNoHangNoLoss) {
    const Case& planted = GetParam();
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "links, FIFOs and accounts of a POSIX system";
    }
    if (testing_support::needs_other_account(planted.entry) && !testing_support::runs_as_other_account()) {
        GTEST_SKIP() << testing_support::kNeedsRoot;
    }
    const Scratch scratch;
    const Tree saved = saved_files(scratch);
    const LibraryDir folder(scratch.path());
    scratch.hand_over(folder.path());
    write_library(scratch, folder);
    const fs::path at = folder.path() / planted.name;
    // A data file of another account keeps the table's real bytes: what is
    // at stake is the table, not a stranger's text.
    if (planted.role == Role::data_file) fs::remove(at);
    testing_support::plant(planted.entry, at, scratch,
                           planted.role == Role::data_file ? sample_bytes(planted.name) : "someone else's\n");
    const Tree around = testing_support::snapshot(scratch.path(), folder.path());
    const Tree before = testing_support::snapshot(folder.path());

    const testing_support::Run run = scratch.run(folder, kScript, 5);
    const std::string text = run.text();
    ASSERT_FALSE(run.timed_out) << "still running after 5 s; it wrote:\n" << ending(text);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(testing_support::differences(around, testing_support::snapshot(scratch.path(), folder.path())), "")
        << "outside the folder";

    // The folder: the entry planted as it was, the data files as before or
    // as the legitimate save left them, the lock beside them, nothing else.
    Tree after = testing_support::snapshot(folder.path());
    ASSERT_TRUE(after.contains("library.lock"));
    EXPECT_TRUE(after["library.lock"].starts_with("file ")) << after["library.lock"];
    after.erase("library.lock");
    Tree expected = before;
    if (planted.role == Role::temporary) {
        for (const char* name : session::data_files) expected[name] = saved.at(name);
    }
    // A borrow changes no count: a count file that cannot be written keeps
    // no save from the record files.
    const bool unwritable_count = planted.entry == Entry::read_only_file && is_count_file(planted.name);
    if (unwritable_count) {
        for (const char* name : {"bookdate.txt", "userdate.txt"}) expected[name] = saved.at(name);
    }
    EXPECT_EQ(testing_support::differences(expected, after), "") << "in the folder; the program wrote:\n" << ending(text);

    // The messages.
    const std::string cannot_open = "不能打开文件!\n";
    switch (planted.role) {
        case Role::temporary:
            EXPECT_NE(text.find("发现不属于本程序的文件，已跳过：" + planted.name + "\n"), std::string::npos) << ending(text);
            EXPECT_NE(text.find("借阅成功！"), std::string::npos) << ending(text);
            EXPECT_EQ(text.find(cannot_open), std::string::npos) << ending(text);
            EXPECT_EQ(text.find("写入文件错误!"), std::string::npos) << ending(text);
            break;
        case Role::data_file:
            if (unwritable_count) {
                // A count file that cannot be opened for writing, at saves
                // that leave the count as it is: never written, and the
                // dialogue goes on to its end.
                EXPECT_NE(text.find("借阅成功！"), std::string::npos) << ending(text);
                EXPECT_EQ(occurrences(text, cannot_open), 0U) << ending(text);
            } else if (planted.entry == Entry::read_only_file) {
                // A record file that cannot be opened for writing ends the run.
                EXPECT_EQ(occurrences(text, cannot_open), 1U) << ending(text);
                EXPECT_TRUE(text.ends_with(cannot_open)) << ending(text);
            } else {
                // A file that cannot be opened at the load; its table's save
                // then ends the run as a record file that cannot be written.
                const std::string at_load = is_count_file(planted.name) ? cannot_open : "文件打开失败！请重试...\n";
                EXPECT_EQ(occurrences(text, at_load), is_count_file(planted.name) ? 2U : 1U) << ending(text);
                EXPECT_TRUE(text.ends_with(cannot_open)) << ending(text);
            }
            EXPECT_EQ(text.find("写入文件错误!"), std::string::npos) << ending(text);
            break;
    }
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name + "_" + testing_support::entry_name(info.param.entry);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileFolder, testing::ValuesIn(cases()), case_name);

class Folder : public testing::Test {
protected:
    void SetUp() override {
        if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
            GTEST_SKIP() << "permissions and resource limits of a POSIX system";
        }
        scratch_.hand_over(folder_.path());
    }
    Scratch scratch_;
    LibraryDir folder_{scratch_.path()};
};

// Past a file-size limit a write fails like a full disk: said, and every
// old file kept; the program is not killed by the limit.
TEST_F(Folder, FileSizeLimitIsAFailedWriteThatKeepsTheOldFiles) {
    write_library(scratch_, folder_);
    const Tree before = testing_support::snapshot(folder_.path());
    // A borrow of the third reader, whose record lies past the limit in the
    // readers' record file (17064 bytes); the book's record does not.
    const testing_support::Run run =
        scratch_.run(folder_, "1\nfull\n2\n1\nB2\nY\n0\n0\n", 5, "/usr/bin/prlimit --fsize=10000 --");
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0) << "killed by a signal";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.text().find("写入文件错误!\n"), std::string::npos) << run.text();
    EXPECT_NE(run.text().find("借阅成功！"), std::string::npos) << run.text();
    Tree after = testing_support::snapshot(folder_.path());
    after.erase("library.lock");
    EXPECT_EQ(testing_support::differences(before, after), "");
}

// New data files are never readable by others, whatever the umask; a
// replaced one keeps its permission bits.
TEST_F(Folder, NewFilesAreTheGroupsAtMostAndReplacedOnesKeepTheirBits) {
    struct NoUmask {
        mode_t saved = ::umask(0);
        ~NoUmask() { ::umask(saved); }
    } const no_umask;
    const testing_support::Run first = scratch_.run(folder_, "2\nli a b c\n1\nli\n1\n2\nX1\nt\na\np\nd\n1\nN\n0\n0\n");
    EXPECT_EQ(first.exit_code, 0);
    for (const char* name : session::data_files) {
        struct stat status {};
        ASSERT_EQ(::stat((folder_.path() / name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777U, 0660U) << name;
    }
    const unsigned modes[] = {0600, 0640, 0604, 0664};
    for (std::size_t i = 0; i < 4; ++i) fs::permissions(folder_.path() / session::data_files[i], fs::perms(modes[i]));
    const testing_support::Run second = scratch_.run(folder_, "1\nli\n2\n1\nX1\nY\n0\n0\n");
    EXPECT_NE(second.text().find("借阅成功！"), std::string::npos) << second.text();
    for (std::size_t i = 0; i < 4; ++i) {
        struct stat status {};
        ASSERT_EQ(::stat((folder_.path() / session::data_files[i]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777U, modes[i]) << session::data_files[i];
    }
}

}  // namespace
