// The day's snapshot in 备份, as the real program writes it at its start:
// once a day by the clock the tests set (LIBRARY_NOW), whole after a kill
// before any call that changes something, never written through a link or
// into a folder not its own, the newest keep_backups kept, a failure said
// in one line that costs no save; and the damage a load finds, named with
// the snapshot to restore.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/library_run.h"
#include "support/records.h"
#include "support/screens.h"
#include "support/trace.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LibraryDir;
using Outcome = testing_support::Run;

const std::array<std::string, 4> kDataFiles = {"num.txt", "bookdate.txt", "usernum.txt", "userdate.txt"};
const std::string kFolder = "备份";

// Under Wine a POSIX link is no link to the program: the cases of links
// are this system's own.
bool links_seen() {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    return runner == nullptr || runner[0] == '\0';
}

void fill(const LibraryDir& dir, const records::Library& library = records::sample_library()) {
    dir.write("num.txt", library.num);
    dir.write("bookdate.txt", library.bookdate);
    dir.write("usernum.txt", library.usernum);
    dir.write("userdate.txt", library.userdate);
}

// The four files of `folder` inside the data folder ("" for itself); a
// missing one is "<missing>".
std::map<std::string, std::string> files_of(const LibraryDir& dir, const std::string& folder = "") {
    std::map<std::string, std::string> found;
    for (const std::string& name : kDataFiles) {
        found[name] = dir.read(folder.empty() ? name : folder + "/" + name).value_or("<missing>");
    }
    return found;
}

// The entries of 备份, sorted.
std::vector<std::string> snapshots_in(const LibraryDir& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.path() / kFolder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Starts the program on `day` and leaves at the sign-in menu: no save.
Outcome start_on(const LibraryDir& dir, const std::string& day, const std::string& input = "0\n") {
    return dir.run(testing_support::gbk(input), {{"LIBRARY_NOW", day + " 090000"}});
}

// Another day's library: one book more.
records::Library with_books(int books) {
    std::vector<Book> shelf;
    for (int i = 0; i < books; ++i) shelf.push_back(records::book("N" + std::to_string(i), "t", 1, 1));
    return records::library(shelf, {records::reader("li")});
}

TEST(DailySnapshot, IsWrittenOnceADayAsTheFilesStoodAndNotAgainWhenNothingChanged) {
    const LibraryDir dir;
    fill(dir);
    const auto morning = files_of(dir);
    EXPECT_EQ(start_on(dir, "2026-12-24").exit_code, 0);
    EXPECT_EQ(snapshots_in(dir), std::vector<std::string>{"2026-12-24"});
    EXPECT_EQ(files_of(dir, kFolder + "/2026-12-24"), morning);

    // A registration later that day: today's snapshot stays the morning's.
    EXPECT_EQ(start_on(dir, "2026-12-24", "2\nzhao n c s\n0\n").exit_code, 0);
    ASSERT_NE(files_of(dir), morning);
    EXPECT_EQ(start_on(dir, "2026-12-24").exit_code, 0);
    EXPECT_EQ(snapshots_in(dir), std::vector<std::string>{"2026-12-24"});
    EXPECT_EQ(files_of(dir, kFolder + "/2026-12-24"), morning);

    // The next day holds the registration; the day after, nothing new.
    const auto evening = files_of(dir);
    EXPECT_EQ(start_on(dir, "2026-12-25").exit_code, 0);
    EXPECT_EQ(start_on(dir, "2026-12-26").exit_code, 0);
    EXPECT_EQ(snapshots_in(dir), (std::vector<std::string>{"2026-12-24", "2026-12-25"}));
    EXPECT_EQ(files_of(dir, kFolder + "/2026-12-25"), evening);
    // Files 0660 less the umask (the tests' umask is the process's own).
    const auto mode = fs::status(dir.path() / kFolder / "2026-12-25" / "userdate.txt").permissions();
    EXPECT_EQ(mode & (fs::perms::others_write | fs::perms::owner_exec | fs::perms::group_exec), fs::perms::none);
}

// A day whose first start found nothing changed since the newest snapshot
// has its state there: the start sequences after a log-out that day take
// none, so no snapshot under the day's name holds the day's later work.
TEST(DailySnapshot, LaterStartsOfADayWhoseFilesWereUnchangedTakeNone) {
    const LibraryDir dir;
    fill(dir);
    EXPECT_EQ(start_on(dir, "2026-12-24").exit_code, 0);
    const auto morning = files_of(dir);
    // Sign in, log out, register, sign in, log out, leave.
    EXPECT_EQ(start_on(dir, "2026-12-25", "1\nli\n3\n4\n2\nzhao n c s\n1\nzhao\n3\n4\n0\n").exit_code, 0);
    ASSERT_NE(files_of(dir), morning);
    EXPECT_EQ(snapshots_in(dir), std::vector<std::string>{"2026-12-24"});
    EXPECT_EQ(files_of(dir, kFolder + "/2026-12-24"), morning);

    // The next day's first start takes the registration.
    const auto evening = files_of(dir);
    EXPECT_EQ(start_on(dir, "2026-12-26").exit_code, 0);
    EXPECT_EQ(snapshots_in(dir), (std::vector<std::string>{"2026-12-24", "2026-12-26"}));
    EXPECT_EQ(files_of(dir, kFolder + "/2026-12-26"), evening);
}

// The snapshots are compared a piece at a time: a change far into a file
// that keeps every size is still a change.
TEST(DailySnapshot, AChangeThatKeepsEverySizeIsWrittenAndEqualFilesAreNot) {
    const LibraryDir dir;
    std::vector<User> readers;
    for (int i = 0; i < 50; ++i) readers.push_back(records::reader("r" + std::to_string(i)));
    records::Library library = records::library({records::book("N0", "t", 1, 1)}, readers);
    fill(dir, library);
    EXPECT_EQ(start_on(dir, "2026-12-24").exit_code, 0);

    // The last reader's name, past the first 256 KiB of userdate.txt.
    const std::size_t last_name = 49 * sizeof(User) + offsetof(User, name);
    ASSERT_GT(last_name, std::size_t{256} * 1024);
    library.userdate[last_name] = 'N';
    fill(dir, library);
    EXPECT_EQ(start_on(dir, "2026-12-25").exit_code, 0);
    EXPECT_EQ(start_on(dir, "2026-12-26").exit_code, 0);
    EXPECT_EQ(snapshots_in(dir), (std::vector<std::string>{"2026-12-24", "2026-12-25"}));
    EXPECT_EQ(files_of(dir, kFolder + "/2026-12-25"), files_of(dir));
    EXPECT_NE(files_of(dir, kFolder + "/2026-12-24"), files_of(dir));
}

TEST(DailySnapshot, AFolderWithoutDataFilesHasNothingToSnapshot) {
    const LibraryDir dir;
    EXPECT_EQ(start_on(dir, "2026-12-24").exit_code, 0);
    EXPECT_FALSE(dir.exists(kFolder));
}

TEST(DailySnapshot, KeepsExactlyTheNewestKeepBackupsDailyOnesAndNothingElseIsTouched) {
    struct Case {
        std::string conf;
        std::size_t kept;
    };
    for (const Case& each : {Case{"keep_backups = 3\n", 3}, Case{"keep_backups = 1\n", 1},
                             Case{"keep_backups = 999\n", 5}, Case{"", 5}, Case{"keep_backups = 0\n", 0}}) {
        const LibraryDir dir;
        if (!each.conf.empty()) dir.write("library.conf", each.conf);
        fs::create_directory(dir.path() / kFolder);
        // Another kind, and a name that is no snapshot's: neither counted nor removed.
        fs::create_directory(dir.path() / kFolder / "2026-01-01 090000 导入前");
        dir.write(kFolder + "/2026-01-01 090000 导入前/num.txt", records::count_bytes(0));
        dir.write(kFolder + "/notes.txt", "mine");
        for (int day = 20; day < 25; ++day) {
            fill(dir, with_books(day - 19));
            EXPECT_EQ(start_on(dir, "2026-12-" + std::to_string(day)).exit_code, 0);
        }
        std::vector<std::string> expected = {"2026-01-01 090000 导入前"};
        for (int day = 25 - static_cast<int>(each.kept); day < 25; ++day) expected.push_back("2026-12-" + std::to_string(day));
        expected.push_back("notes.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(snapshots_in(dir), expected) << each.conf;
        if (each.kept > 0) {
            EXPECT_EQ(files_of(dir, kFolder + "/2026-12-24"), files_of(dir)) << each.conf;
        }
    }
}

TEST(DailySnapshot, ForeignFoldersAreNeverReadWrittenOrRemovedAndNamedOnce) {
    const LibraryDir dir;
    const LibraryDir outside;
    outside.write("num.txt", "outside");
    fill(dir);
    dir.write("library.conf", "keep_backups = 1\n");
    fs::create_directory(dir.path() / kFolder);
    // A link under today's name and under an old one, a folder with a
    // stranger's file in it, a file under a snapshot's name.
    std::vector<std::string> foreign = {"2026-12-02", "2026-12-03"};
    if (links_seen()) {
        fs::create_directory_symlink(outside.path(), dir.path() / kFolder / "2026-12-24");
        fs::create_directory_symlink(outside.path(), dir.path() / kFolder / "2026-12-01");
        foreign.insert(foreign.end(), {"2026-12-01", "2026-12-24"});
    }
    fs::create_directory(dir.path() / kFolder / "2026-12-02");
    dir.write(kFolder + "/2026-12-02/num.txt", records::count_bytes(0));
    dir.write(kFolder + "/2026-12-02/extra", "x");
    dir.write(kFolder + "/2026-12-03", "a file");
    const auto before = snapshots_in(dir);

    // Signed in, logged out, signed in again: one start sequence after another.
    const Outcome run = start_on(dir, "2026-12-24", "1\nli\n3\n4\n1\nli\n0\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string text = run.text();
    for (const std::string& name : foreign) {
        const std::string line = "发现不属于本程序的文件，已跳过：备份/" + std::string(name) + "\n";
        const std::size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << name << " named twice";
    }
    // Today's own snapshot, where no link stands under its name.
    std::vector<std::string> first = before;
    if (!links_seen()) first.push_back("2026-12-24");
    std::sort(first.begin(), first.end());
    EXPECT_EQ(snapshots_in(dir), first);
    EXPECT_EQ(outside.read("num.txt"), "outside");
    EXPECT_FALSE(outside.exists("bookdate.txt"));
    EXPECT_EQ(dir.read(kFolder + "/2026-12-02/extra"), "x");

    // The next day's is written beside them; keeping one removes none of theirs.
    EXPECT_EQ(start_on(dir, "2026-12-25", "2\nzhao n c s\n0\n").exit_code, 0);
    fill(dir, with_books(2));
    EXPECT_EQ(start_on(dir, "2026-12-26").exit_code, 0);
    std::vector<std::string> expected = before;
    expected.push_back("2026-12-26");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(snapshots_in(dir), expected);
}

TEST(DailySnapshot, OneThatCannotBeWrittenCostsOneLineAndNoSave) {
    struct Case {
        const char* what;
        std::string line;
        void (*plant)(const LibraryDir& dir, const LibraryDir& outside);
        bool link = false;
    };
    const std::string refused = "今天的备份没有写成：备份 不是本程序自己的文件夹（可能是链接，或属于别的用户）。\n";
    const Case cases[] = {
        {"a file", refused, [](const LibraryDir& dir, const LibraryDir&) { dir.write("备份", "x"); }},
        {"a link to a folder", refused,
         [](const LibraryDir& dir, const LibraryDir& outside) {
             fs::create_directory_symlink(outside.path(), dir.path() / "备份");
         },
         true},
        {"a dangling link", refused,
         [](const LibraryDir& dir, const LibraryDir& outside) {
             fs::create_directory_symlink(outside.path() / "absent", dir.path() / "备份");
         },
         true},
        {"a data file that is a link", "今天的备份没有写成：有数据文件不是可以读取的普通文件。\n",
         [](const LibraryDir& dir, const LibraryDir& outside) {
             fs::remove(dir.path() / "bookdate.txt");
             fs::create_symlink(outside.path() / "absent", dir.path() / "bookdate.txt");
         },
         true},
    };
    for (const Case& each : cases) {
        if (each.link && !links_seen()) continue;
        const LibraryDir dir;
        const LibraryDir outside;
        fill(dir);
        each.plant(dir, outside);
        const Outcome run = start_on(dir, "2026-12-24", "2\nzhao n c s\n0\n");
        EXPECT_EQ(run.exit_code, 0) << each.what;
        const std::string text = run.text();
        const std::size_t at = text.find(each.line);
        EXPECT_NE(at, std::string::npos) << each.what << ":\n" << text;
        EXPECT_EQ(text.find("今天的备份没有写成", at + 1), std::string::npos) << each.what;
        // The registration was saved all the same.
        EXPECT_EQ(dir.read("usernum.txt"), records::count_bytes(4)) << each.what;
        EXPECT_TRUE(fs::is_empty(outside.path())) << each.what;
    }
}

// --- A kill before every call of the snapshot ---------------------------------------

TEST(DailySnapshot, IsWholeOrAbsentAfterAKillBeforeEveryCallAndTheNextStartWritesIt) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "traces and kills the program's own process";
    }
    const std::map<std::string, std::string> today = {{"LIBRARY_NOW", "2026-12-24 090000"}};
    long calls = 0;
    {
        const LibraryDir dir;
        fill(dir);
        calls = testing_support::trace_and_kill(dir.path(), testing_support::program_path(), {}, today, "0\n", -1);
        if (calls < 0) GTEST_SKIP() << "ptrace is not allowed here";
        ASSERT_EQ(snapshots_in(dir), std::vector<std::string>{"2026-12-24"});
    }
    // The lock, a folder, a temporary folder, four files written and synced, a rename.
    ASSERT_GE(calls, 12);
    std::printf("kills: %ld (every call of a start that changes something)\n", calls);
    for (long at = 0; at < calls; ++at) {
        const LibraryDir dir;
        fill(dir);
        const auto data = files_of(dir);
        ASSERT_EQ(testing_support::trace_and_kill(dir.path(), testing_support::program_path(), {}, today, "0\n", at), at);
        for (const std::string& name : snapshots_in(dir)) {
            if (name == "2026-12-24") {
                EXPECT_EQ(files_of(dir, kFolder + "/" + name), data) << "killed before call " << at;
            }
        }
        EXPECT_EQ(start_on(dir, "2026-12-24").exit_code, 0);
        EXPECT_EQ(snapshots_in(dir), std::vector<std::string>{"2026-12-24"}) << "killed before call " << at;
        EXPECT_EQ(files_of(dir, kFolder + "/2026-12-24"), data) << "killed before call " << at;
        EXPECT_EQ(files_of(dir), data) << "killed before call " << at;
    }
}

// --- Damage named at the load ---------------------------------------------------------

TEST(DamageAtLoad, EachKindIsNamedInOneLineWithTheNewestSoundSnapshotThatDiffers) {
    const records::Library& sample = records::sample_library();
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;
        std::string line;
    };
    const std::string advice = "可以用 library-data restore 恢复 备份/2026-12-24。";
    const Case cases[] = {
        {"a reader file cut short", "userdate.txt", sample.userdate.substr(0, sizeof(User) + 100),
         "数据文件 userdate.txt 不完整：usernum.txt 记着 3 位读者，文件里只有 1 位的记录。" + advice},
        {"a book file cut short", "bookdate.txt", sample.bookdate.substr(0, 3 * sizeof(Book)),
         "数据文件 bookdate.txt 不完整：num.txt 记着 7 本图书，文件里只有 3 本的记录。" + advice},
        {"a reader count past the table", "usernum.txt", records::count_bytes(60),
         "数据文件 usernum.txt 已损坏：它记着 60 位读者，不在 0 到 50 之间。" + advice},
        {"a negative book count", "num.txt", records::count_bytes(-2),
         "数据文件 num.txt 已损坏：它记着 -2 本图书，不在 0 到 50 之间。" + advice},
        {"a count file too short", "num.txt", std::string("\x07\x00", 2),
         "数据文件 num.txt 已损坏：它应当正好是 4 个字节，现在只有 2 个。" + advice},
        {"a count file too long", "usernum.txt", records::count_bytes(3) + "\n",
         "数据文件 usernum.txt 已损坏：它应当正好是 4 个字节，现在多于 4 个。" + advice},
    };
    for (const Case& each : cases) {
        const LibraryDir dir;
        fill(dir);
        ASSERT_EQ(start_on(dir, "2026-12-24").exit_code, 0);
        dir.write(each.file, each.bytes);
        const auto damaged = files_of(dir);
        // Signed in, so that the catalogue is loaded too.
        const Outcome run = start_on(dir, "2026-12-25", "1\nli\n0\n");
        EXPECT_EQ(run.exit_code, 0) << each.what;
        EXPECT_NE(run.text().find(each.line + "\n"), std::string::npos) << each.what << ":\n" << run.text();
        // The damaged files are kept in the day's snapshot, to be looked at.
        EXPECT_EQ(files_of(dir, kFolder + "/2026-12-25"), damaged) << each.what;
    }
}

TEST(DamageAtLoad, NoSnapshotToOfferLeavesTheLineWithoutOneAndSoundFilesSayNothing) {
    const LibraryDir dir;
    fill(dir);
    const Outcome sound = start_on(dir, "2026-12-24");
    EXPECT_EQ(sound.text().find("数据文件"), std::string::npos) << sound.text();
    // The only snapshot is the damaged state itself: nothing to offer.
    const LibraryDir cut;
    fill(cut);
    cut.write("userdate.txt", std::string(10, 'x'));
    const Outcome run = start_on(cut, "2026-12-24");
    EXPECT_NE(run.text().find("数据文件 userdate.txt 不完整：usernum.txt 记着 3 位读者，文件里只有 0 位的记录。\n"),
              std::string::npos)
        << run.text();
}

}  // namespace
