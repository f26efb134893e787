// library-data backups, restore and backup, run as a teacher would: a
// snapshot brought back byte for byte with the counts it changes, the
// restore itself undone with its 恢复前 snapshot, a dry run that writes
// nothing, the refusals (a running program, a damaged snapshot, one not
// this program's own), all or nothing on a full disk and after a kill
// before every call, and a copy on a USB stick restored on a fresh
// installation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/library_run.h"
#include "support/records.h"
#include "support/running_copy.h"
#include "support/scratch.h"
#include "support/trace.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LibraryDir;
using testing_support::utf8;
using Outcome = testing_support::Run;

// The names files_of() reads from disk. The in-memory overload of files_of() spells out the same
// four as its keys, so a name changed in one place must change in the other or no comparison
// between the two can succeed.
const std::array<std::string, 4> kDataFiles = {"num.txt", "bookdate.txt", "usernum.txt", "userdate.txt"};
// Fixes the program's clock, which the expected names depend on: this time gives the day's
// snapshot "2026-12-24" and the snapshot before a restore "2026-12-24 093000 恢复前".
const std::map<std::string, std::string> kMorning = {{"LIBRARY_NOW", "2026-12-24 093000"}};

// Replaces the four data files and leaves the rest of the folder alone, so snapshots already under
// 备份 survive a second fill().
void fill(const LibraryDir& dir, const records::Library& library) {
    dir.write("num.txt", library.num);
    dir.write("bookdate.txt", library.bookdate);
    dir.write("usernum.txt", library.usernum);
    dir.write("userdate.txt", library.userdate);
}

// Two books and li, who holds nothing.
const records::Library& small_library() {
    // Built on the first call and kept, so the returned reference stays valid. Its 2 books, 1
    // reader and 0 loans are the left-hand numbers of kChanges.
    static const records::Library small = records::library(
        {records::book("N0", "t", 1, 1), records::book("N1", "t", 1, 1)}, {records::reader("li")});
    return small;
}

// The map has all four keys whatever is on disk: a file that cannot be read gets the text
// "<missing>", which keeps it distinct from an empty file and names it in a failure's output.
// `folder` is relative to the library's folder.
std::map<std::string, std::string> files_of(const LibraryDir& dir, const std::string& folder = "") {
    std::map<std::string, std::string> found;
    for (const std::string& name : kDataFiles) {
        found[name] = dir.read(folder.empty() ? name : folder + "/" + name).value_or("<missing>");
    }
    return found;
}

// The expected side of a comparison, in the same shape as what is read from disk, so that one ==
// covers the four files.
std::map<std::string, std::string> files_of(const records::Library& library) {
    return {{"num.txt", library.num}, {"bookdate.txt", library.bookdate}, {"usernum.txt", library.usernum},
            {"userdate.txt", library.userdate}};
}

// With the error code, a library that has no 备份 folder gives an empty list instead of an
// exception. A directory is iterated in no fixed order, hence the sort before the names are
// compared.
std::vector<std::string> snapshots_in(const LibraryDir& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.path() / "备份", error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The sample library's snapshot of 2026-12-24, taken by the program's
// start, and the small library in the folder since.
void snapshot_then_change(const LibraryDir& dir) {
    fill(dir, records::sample_library());
    // The program has to start and exit while the sample library is in place, for this start takes
    // the snapshot. The ASSERT returns from this helper alone, not from the test that called it.
    ASSERT_EQ(dir.run("0\n", kMorning).exit_code, 0);
    fill(dir, small_library());
}

// Read as "in the folder now → in the snapshot": the small library's 2, 1 and 0 become the sample
// library's 7, 3 and 21.
const std::string kChanges = "图书 2 → 7，读者 1 → 3，借阅 0 → 21";

// The steps share one folder and build on each other: the dry run must leave it untouched for the
// real restore, whose own snapshot is what the undo restores, and the listing then shows what both
// restores left behind.
TEST(Restore, BringsASnapshotBackAndIsUndoneWithItsOwnSnapshot) {
    const LibraryDir dir;
    snapshot_then_change(dir);

    const Outcome dry = dir.run_data({"restore", "2026-12-24", "--dry-run"}, {}, kMorning);
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(utf8(dry.errors), "可以恢复：" + kChanges + "（这是试运行，什么也没有写入）。\n");
    EXPECT_EQ(files_of(dir), files_of(small_library()));
    // The snapshot before a restore is a write too, so a dry run must not leave a 恢复前 folder
    // either.
    EXPECT_EQ(snapshots_in(dir), std::vector<std::string>{"2026-12-24"});

    const Outcome restored = dir.run_data({"restore", "2026-12-24"}, {}, kMorning);
    EXPECT_EQ(restored.exit_code, 0);
    EXPECT_EQ(utf8(restored.errors), "已恢复：" + kChanges +
                                         "。恢复前的数据在 备份/2026-12-24 093000 恢复前，恢复它就能撤销这次恢复。\n");
    EXPECT_EQ(files_of(dir), files_of(records::sample_library()));
    // The snapshot holds what the restore replaced, not what it brought in; the undo below depends
    // on that.
    EXPECT_EQ(files_of(dir, "备份/2026-12-24 093000 恢复前"), files_of(small_library()));

    // Undone in the same second: its own snapshot takes the next one.
    const Outcome undone = dir.run_data({"restore", "2026-12-24 093000 恢复前"}, {}, kMorning);
    EXPECT_EQ(undone.exit_code, 0);
    EXPECT_EQ(utf8(undone.errors), "已恢复：图书 7 → 2，读者 3 → 1，借阅 21 → 0。"
                                   "恢复前的数据在 备份/2026-12-24 093001 恢复前，恢复它就能撤销这次恢复。\n");
    EXPECT_EQ(files_of(dir), files_of(small_library()));

    const Outcome listed = dir.run_data({"backups"});
    EXPECT_EQ(listed.exit_code, 0);
    // Newest first, with the day's snapshot after the two timed ones of the same day. The counts
    // alternate because each 恢复前 snapshot holds the state just before its restore: 093000 the
    // small library, 093001 the sample that the undo replaced.
    EXPECT_EQ(utf8(listed.output),
              "2026-12-24 093001 恢复前  图书 7，读者 3，借阅 21\n"
              "2026-12-24 093000 恢复前  图书 2，读者 1，借阅 0\n"
              "2026-12-24  图书 7，读者 3，借阅 21\n");
    // The program starts on the restored files as saved.
    EXPECT_EQ(dir.run("1\nli\n0\n", kMorning).exit_code, 0);
    // Signing in as li goes through the program's own reading and saving of the files, so equal
    // bytes here mean that it accepted the restored files as they are.
    EXPECT_EQ(files_of(dir), files_of(small_library()));
}

// Each case plants one obstacle in a new folder, tries the restore, and expects exit code 1, the
// given first line and an unchanged folder.
TEST(Restore, RefusesWhatItCannotRestoreAndChangesNothing) {
    const LibraryDir outside;
    fill(outside, records::sample_library());
    struct Case {
        const char* what;
        std::string given;
        void (*plant)(const LibraryDir& dir, const LibraryDir& outside);
        std::string first_line;
    };
    const Case cases[] = {
        {"no such snapshot", "2026-01-01", [](const LibraryDir&, const LibraryDir&) {},
         "找不到备份 备份/2026-01-01（library-data backups 列出所有备份）。"},
        {"a link under a snapshot's name", "2026-12-20",
         [](const LibraryDir& dir, const LibraryDir& from) {
             // The link leads to a complete sample library, so its contents give no reason to
             // refuse; the refusal has to come from the link itself.
             fs::create_directory_symlink(from.path(), dir.path() / "备份" / "2026-12-20");
         },
         "备份/2026-12-20 不是本程序自己的备份（不是当前用户的文件夹，或里面有别的东西），没有读它。"},
        {"a snapshot with a stranger's file", "2026-12-20",
         [](const LibraryDir& dir, const LibraryDir&) {
             // create_directory makes one level only. The parent 备份 exists because
             // snapshot_then_change() has already started the program once.
             fs::create_directory(dir.path() / "备份" / "2026-12-20");
             dir.write("备份/2026-12-20/num.txt", records::count_bytes(0));
             // The entry that makes this folder a stranger's: it is none of the four data files.
             dir.write("备份/2026-12-20/run.sh", "x");
         },
         "备份/2026-12-20 不是本程序自己的备份（不是当前用户的文件夹，或里面有别的东西），没有读它。"},
        {"a count file cut short", "2026-12-20",
         [](const LibraryDir& dir, const LibraryDir&) {
             fs::create_directory(dir.path() / "备份" / "2026-12-20");
             // One byte, where a count file holds four.
             dir.write("备份/2026-12-20/num.txt", "\x07");
             dir.write("备份/2026-12-20/bookdate.txt", records::sample_library().bookdate);
         },
         "备份/2026-12-20 有问题，没有恢复："},
        {"a reader file cut short", "2026-12-20",
         [](const LibraryDir& dir, const LibraryDir&) {
             fs::create_directory(dir.path() / "备份" / "2026-12-20");
             dir.write("备份/2026-12-20/usernum.txt", records::sample_library().usernum);
             // The sample's three readers take 17064 bytes, 5688 each, so 100 bytes end inside the
             // first record while usernum.txt still promises three.
             dir.write("备份/2026-12-20/userdate.txt", records::sample_library().userdate.substr(0, 100));
         },
         "备份/2026-12-20 有问题，没有恢复："},
        {"a folder without data files", "", [](const LibraryDir&, const LibraryDir&) {}, " 里没有图书管理程序的数据文件。"},
    };
    const char* runner = std::getenv("LIBRARY_RUNNER");
    for (const Case& each : cases) {
        // Under Wine a POSIX link is no link to the program.
        if (std::string(each.what).starts_with("a link") && runner != nullptr && runner[0] != '\0') continue;
        const LibraryDir dir;
        snapshot_then_change(dir);
        each.plant(dir, outside);
        const LibraryDir empty;
        // The last case has no snapshot name: it passes the path of an empty folder, known only at
        // run time. It also covers restore being given a path instead of a name under 备份.
        const std::string given = each.given.empty() ? empty.path().string() : each.given;
        // Taken after planting, so that the obstacle itself does not count as a change.
        const testing_support::Tree before = testing_support::snapshot(dir.path());
        const Outcome run = dir.run_data({"restore", given}, {}, kMorning);
        EXPECT_EQ(run.exit_code, 1) << each.what;
        const std::string said = utf8(run.errors);
        // Only this message begins with a path, so it can be compared whole. The others are
        // compared by their first line, since findings may follow it.
        if (each.given.empty()) {
            EXPECT_EQ(said, empty.path().string() + each.first_line + "\n") << each.what;
        } else {
            EXPECT_TRUE(said.starts_with(each.first_line + "\n")) << each.what << ": " << said;
        }
        // A damaged one: the findings follow, the damaged file named.
        if (each.first_line.ends_with("有问题，没有恢复：")) {
            // The search starts at the byte length of the first line, so the file name has to come
            // from the findings after it.
            EXPECT_NE(said.find(std::string(each.what).starts_with("a count") ? "num.txt" : "userdate.txt",
                                each.first_line.size()),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(testing_support::differences(before, testing_support::snapshot(dir.path())), "") << each.what;
    }
}

TEST(Restore, IsRefusedWhileTheProgramRuns) {
    const LibraryDir dir;
    snapshot_then_change(dir);
    testing_support::RunningCopy running(dir.path());
    // The restore must not be tried before the copy is up, or it could find the folder free. The
    // text is awaited in GBK, the encoding the program writes.
    ASSERT_TRUE(running.wait_for(testing_support::gbk("登录系统")));
    // Listed once the copy is running, because a start can add a snapshot of its own day; listed
    // earlier, that one would look like the restore's work.
    const auto snapshots = snapshots_in(dir);
    const Outcome run = dir.run_data({"restore", "2026-12-24"}, {}, kMorning);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(utf8(run.errors), "图书管理程序正在使用这个文件夹。请先退出图书管理程序，再恢复。\n");
    EXPECT_EQ(files_of(dir), files_of(small_library()));
    EXPECT_EQ(snapshots_in(dir), snapshots);
    // The running copy still takes input and exits normally after the refusal.
    EXPECT_EQ(running.finish("0\n"), 0);
}

TEST(Restore, AFullDiskKeepsEveryFileAsItWas) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "the file-size limit is a POSIX resource limit";
    }
    const LibraryDir dir;
    snapshot_then_change(dir);
    // 20 blocks of 512 bytes hold the small library's files (the snapshot
    // before the restore) but not the sample's 17064 bytes of readers.
    const LibraryDir tools;
    // The limit is per file: 20 × 512 = 10240 bytes, less than the 17064 of userdate.txt. With
    // SIGXFSZ ignored the write returns an error instead of killing the program. "$@" hands on the
    // restore arguments.
    tools.write("limited", "#!/bin/sh\ntrap '' XFSZ\nulimit -f 20\nexec \"$LIBRARY_UNDER_LIMIT\" \"$@\"\n");
    fs::permissions(tools.path() / "limited", fs::perms::owner_all);
    std::map<std::string, std::string> environment = kMorning;
    environment["LIBRARY_UNDER_LIMIT"] = testing_support::data_program_path();
    const Outcome run =
        dir.run_program((tools.path() / "limited").string(), "", environment, 60, {"restore", "2026-12-24"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(utf8(run.errors), "写入 userdate.txt 时出错（磁盘可能已满）。\n恢复失败，数据文件保持原样。\n");
    EXPECT_EQ(files_of(dir), files_of(small_library()));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The exact listing shows that no temporary is left. The script is kept in `tools` so that it
    // does not appear here. 备份 sorts last because its UTF-8 bytes are above ASCII.
    EXPECT_EQ(names, (std::vector<std::string>{"bookdate.txt", "library.lock", "num.txt", "userdate.txt", "usernum.txt", "备份"}));
}

TEST(Restore, AKillBeforeEveryCallLeavesTheFilesBeforeOrAfterIt) {
    if (const char* runner = std::getenv("LIBRARY_RUNNER"); runner != nullptr && runner[0] != '\0') {
        GTEST_SKIP() << "traces and kills the program's own process";
    }
    const std::vector<std::string> restore = {"restore", "2026-12-24"};
    long calls = 0;
    {
        const LibraryDir dir;
        snapshot_then_change(dir);
        // With -1 nothing is killed: the restore runs to its end and the number of its calls comes
        // back, which sets the range of the loop below. A negative result means that tracing is
        // not possible.
        calls = testing_support::trace_and_kill(dir.path(), testing_support::data_program_path(), restore, kMorning, "", -1);
        if (calls < 0) GTEST_SKIP() << "ptrace is not allowed here";
        ASSERT_EQ(files_of(dir), files_of(records::sample_library()));
    }
    // Guards against a count so small that the loop would check next to nothing.
    ASSERT_GT(calls, 10);
    std::size_t after = 0;
    for (long at = 0; at < calls; ++at) {
        // A new folder in the same starting state each time, so that call number `at` falls on the
        // same step as in the counted run.
        const LibraryDir dir;
        snapshot_then_change(dir);
        ASSERT_EQ(testing_support::trace_and_kill(dir.path(), testing_support::data_program_path(), restore, kMorning,
                                                  "", at),
                  at);
        // The next start finishes or discards what the kill interrupted.
        EXPECT_EQ(dir.run("0\n", kMorning).exit_code, 0);
        const auto found = files_of(dir);
        if (found == files_of(records::sample_library())) ++after;
        // Either the whole sample or the whole small library: a mixture of old and new files
        // equals neither map and fails.
        EXPECT_TRUE(found == files_of(records::sample_library()) || found == files_of(small_library()))
            << "killed before call " << at;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path() << ", call " << at;
        }
        for (const std::string& name : snapshots_in(dir)) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name << ", call " << at;
            // A kill may come before this snapshot exists, and then there is nothing to check.
            // Once it has its final name it must be complete, since the undo relies on it.
            if (name.ends_with("恢复前")) {
                EXPECT_EQ(files_of(dir, "备份/" + name), files_of(small_library())) << at;
            }
        }
    }
    // Some kills came after the save was decided.
    EXPECT_GT(after, 0U);
    std::printf("kills: %ld, restores finished: %zu\n", calls, after);
}

TEST(Restore, ChosenByNumberIsDoneOnlyAfterY) {
    const LibraryDir dir;
    snapshot_then_change(dir);
    fill(dir, small_library());
    // A second, newer snapshot: the small library the next day.
    ASSERT_EQ(dir.run("0\n", {{"LIBRARY_NOW", "2026-12-25 080000"}}).exit_code, 0);
    // Numbered from 1, newest first, so 2 is the sample library's snapshot. The prompt ends
    // without a line break, and the next text follows directly on it.
    const std::string list = "1. 2026-12-25  图书 2，读者 1，借阅 0\n2. 2026-12-24  图书 7，读者 3，借阅 21\n"
                             "请输入要恢复的备份的编号（直接按回车就不恢复）：";
    const std::string preview = "恢复以后：" + kChanges + "。\n";
    const std::string confirm = "确定要恢复 备份/2026-12-24 吗？请输入 Y 确认：";
    const std::string refused = "没有恢复，数据文件保持原样。\n";
    const std::string not_listed = "输入的不是列表里的编号，没有恢复，数据文件保持原样。\n";
    struct Case {
        std::string typed;
        std::string said;
        int exit_code;
    };
    // The cases run in one folder, so the one that restores must stay last: those before it expect
    // the small library still in place. With two snapshots listed, 3 and 0 lie just outside the
    // range, x is no number, and empty input stands for declining.
    const Case cases[] = {
        {"", list + refused, 1},
        {"3\n", list + not_listed, 1},
        {"x\n", list + not_listed, 1},
        {"0\n", list + not_listed, 1},
        {"2\nn\n", list + preview + confirm + refused, 1},
        // The files before it are those of the newest snapshot: no copy of them is made again.
        {"2\nY\n", list + preview + confirm + "已恢复：" + kChanges + "。恢复前的数据在 备份/2026-12-25，恢复它就能撤销这次恢复。\n",
         0},
    };
    for (const Case& each : cases) {
        const Outcome run = dir.run_data({"restore", "--choose"}, each.typed, kMorning);
        EXPECT_EQ(run.exit_code, each.exit_code) << each.typed;
        EXPECT_EQ(utf8(run.errors), each.said) << each.typed;
        // The exit code picks the expected files: 0 goes with the sample library, 1 with the small
        // one unchanged.
        EXPECT_EQ(files_of(dir), files_of(each.exit_code == 0 ? records::sample_library() : small_library()))
            << each.typed;
    }
}

// Covers the whole way of a copy: backed up to another folder, then restored by its path in a
// library folder that has no data files yet.
TEST(Backup, ACopyOnAStickIsReadBackAndRestoresOnAFreshInstallation) {
    const LibraryDir dir;
    fill(dir, records::sample_library());
    const LibraryDir stick;
    const Outcome run = dir.run_data({"backup", stick.path().string()}, {}, kMorning);
    EXPECT_EQ(run.exit_code, 0);
    const std::string name = "图书管理系统备份 2026-12-24 093000";
    // The folder as the system writes its full path.
    EXPECT_TRUE(utf8(run.errors).starts_with("已备份到 ")) << utf8(run.errors);
    EXPECT_TRUE(utf8(run.errors).ends_with(" 里的文件夹 " + name + "，读回核对无误：图书 7，读者 3，借阅 21。\n"))
        << utf8(run.errors);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(stick.path())) names.push_back(entry.path().filename().string());
    // One entry and nothing else: the copy has its final name and no temporary lies beside it.
    EXPECT_EQ(names, std::vector<std::string>{name});

    const LibraryDir fresh;
    const Outcome restored = fresh.run_data({"restore", (stick.path() / name).string()}, {}, kMorning);
    EXPECT_EQ(restored.exit_code, 0);
    // Nothing there before: no snapshot of it to keep.
    EXPECT_EQ(utf8(restored.errors), "已恢复：图书 0 → 7，读者 0 → 3，借阅 0 → 21。\n");
    EXPECT_EQ(files_of(fresh), files_of(records::sample_library()));

    // A target folder that does not exist is reported with its path and exit code 1.
    const Outcome missing = dir.run_data({"backup", (stick.path() / "absent").string()}, {}, kMorning);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(utf8(missing.errors), "找不到文件夹 " + (stick.path() / "absent").string() + "（U盘插好了吗？），没有备份。\n");
}

}  // namespace
