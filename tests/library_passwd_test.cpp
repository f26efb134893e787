// Runs the built library-passwd in a fresh directory with piped input, as a
// script would.
#include "password/admin_password.h"
#include "support/library_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool says(const testing_support::Run& run, std::string_view text) {
    return run.text().find(text) != std::string::npos;
}

bool under_runner() {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    return runner != nullptr && runner[0] != '\0';
}

class LibraryPasswd : public ::testing::Test {
protected:
    [[nodiscard]] fs::path conf() const { return dir_.path() / admin::conf_file_name; }
    [[nodiscard]] std::optional<admin::PasswordHash> stored_hash() const {
        return admin::configured_hash(dir_.read(kConf).value_or(""));
    }

    const std::string kConf{admin::conf_file_name};
    testing_support::LibraryDir dir_;
};

TEST_F(LibraryPasswd, CreatesConfWithOnlyTheHash) {
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(says(result, "管理员密码已设置。")) << result.text();

    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{kConf});
    const std::string text = dir_.read(kConf).value_or("");
    EXPECT_TRUE(text.starts_with("admin_password = $pbkdf2-sha256$600000$")) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);

    const std::optional<admin::PasswordHash> hash = stored_hash();
    ASSERT_TRUE(hash);
    EXPECT_TRUE(admin::hash_matches(*hash, "secret"));
}

// A killed library-passwd leaves its temporary; the next save of
// library.conf removes this user's own, and leaves one others may write
// (not the program's to trust) and the data files' temporaries alone.
TEST_F(LibraryPasswd, NextSaveRemovesItsOwnLeftTemporaries) {
    if (under_runner()) GTEST_SKIP() << "POSIX permissions";
    dir_.write("library.conf.Ab12Cd.tmp", "admin_password = half\n");
    fs::permissions(dir_.path() / "library.conf.Ab12Cd.tmp", fs::perms::owner_read | fs::perms::owner_write);
    dir_.write("library.conf.Ef34Gh.tmp", "planted\n");
    fs::permissions(dir_.path() / "library.conf.Ef34Gh.tmp", fs::perms::owner_read | fs::perms::owner_write |
                                                                 fs::perms::others_write);
    dir_.write("num.txt.Ij56Kl.tmp", "xxxx");
    fs::permissions(dir_.path() / "num.txt.Ij56Kl.tmp", fs::perms::owner_read | fs::perms::owner_write);
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 0) << result.text();
    std::vector<std::string> left = entries(dir_.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{kConf, "library.conf.Ef34Gh.tmp", "num.txt.Ij56Kl.tmp"}));
}

TEST_F(LibraryPasswd, ReplacesPasswordKeepingOtherLines) {
    // GBK bytes in a comment must pass through untouched.
    const std::string comment = testing_support::gbk("# 图书馆设置");
    dir_.write(kConf, comment + "\n"
                                "readers_file = readers.dat\n"
                                "admin_password = $pbkdf2-sha256$1$00$00\n"
                                "\n"
                                "loans = 3");

    const testing_support::Run result = dir_.run_passwd("new pass\nnew pass\n");
    EXPECT_EQ(result.exit_code, 0) << result.text();

    std::istringstream lines(dir_.read(kConf).value_or(""));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5U);
    EXPECT_EQ(got[0], comment);
    EXPECT_EQ(got[1], "readers_file = readers.dat");
    EXPECT_TRUE(got[2].starts_with("admin_password = $pbkdf2-sha256$600000$")) << got[2];
    EXPECT_EQ(got[3], "");
    EXPECT_EQ(got[4], "loans = 3");

    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{kConf});
    const std::optional<admin::PasswordHash> hash = stored_hash();
    ASSERT_TRUE(hash);
    EXPECT_TRUE(admin::hash_matches(*hash, "new pass"));
}

// Only the owner may read or write library.conf, whatever it was before and
// whatever the umask.
TEST_F(LibraryPasswd, ConfIsOwnerOnly) {
    if (under_runner()) {
        GTEST_SKIP() << "a Windows build keeps this in an access list, which Wine shows as a mode "
                        "derived from the umask: the mode says nothing there";
    }
    struct Case {
        const char* what;
        fs::perms before;  // fs::perms::none: no file yet
    };
    const Case cases[] = {
        {"new file", fs::perms::none},
        {"readable by all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read},
        {"writable by all", fs::perms::all},
    };
    const mode_t umask_before = ::umask(0);  // the child inherits it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(conf(), ignored);
        if (c.before != fs::perms::none) {
            dir_.write(kConf, "a = 1\n");
            fs::permissions(conf(), c.before);
        }
        const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
        EXPECT_EQ(result.exit_code, 0) << result.text();
        EXPECT_EQ(fs::status(conf()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    ::umask(umask_before);
}

TEST_F(LibraryPasswd, RefusalsWriteNothing) {
    struct Case {
        std::string_view name;
        std::string_view input;
        std::string_view message;  // empty: none required
    };
    const Case cases[] = {
        {"empty password", "\n\n", "密码不能为空！"},
        {"entries differ", "secret\nsecreT\n", "两次输入的密码不一致！"},
        {"trailing blank", "secret\nsecret \n", "两次输入的密码不一致！"},
        {"no input", "", ""},
        {"end of input after one entry", "secret\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::Run result = dir_.run_passwd(c.input);
        EXPECT_EQ(result.exit_code, 1);
        if (!c.message.empty()) {
            EXPECT_TRUE(says(result, c.message)) << result.text();
        }
        EXPECT_TRUE(entries(dir_.path()).empty());
    }
}

// A temporary of library.conf that a killed library-passwd left is removed
// by the next save of library.conf; one that others may write stays (a
// mode Wine does not keep: on Windows that is an access list).
TEST_F(LibraryPasswd, RemovesTheTemporariesAnInterruptedRunLeft) {
    dir_.write("library.conf.Ab12Cd.tmp", "admin_password = half\n");
    fs::permissions(conf().parent_path() / "library.conf.Ab12Cd.tmp", fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> expected = {kConf};
    if (!under_runner()) {
        dir_.write("library.conf.Zz99Yy.tmp", "planted\n");
        fs::permissions(conf().parent_path() / "library.conf.Zz99Yy.tmp",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
        expected.emplace_back("library.conf.Zz99Yy.tmp");
    }
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 0) << result.text();
    std::vector<std::string> names = entries(dir_.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

// The dialogue's start leaves library.conf's temporaries alone: library-passwd
// takes no lock, and the one there may be its own, being written now.
TEST_F(LibraryPasswd, TheProgramsStartLeavesATemporaryOfTheSettingFileAlone) {
    dir_.write("library.conf.Ab12Cd.tmp", "admin_password = half\n");
    fs::permissions(conf().parent_path() / "library.conf.Ab12Cd.tmp", fs::perms::owner_read | fs::perms::owner_write);
    const testing_support::Run result = dir_.run("0\n");
    EXPECT_EQ(result.exit_code, 0) << result.text();
    EXPECT_EQ(dir_.read("library.conf.Ab12Cd.tmp"), std::optional<std::string>("admin_password = half\n"));
}

TEST_F(LibraryPasswd, ReportsAConfThatCannotBeWritten) {
    // A directory in the file's place: refused even for root.
    fs::create_directories(conf() / "inside");
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(says(result, "无法写入 library.conf！")) << result.text();
    EXPECT_TRUE(fs::is_directory(conf() / "inside"));
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{kConf});
}

// A file longer than any setting is not rewritten from the part that was
// read: the rest of it would be lost.
TEST_F(LibraryPasswd, RefusesAConfTooLongToReadWhole) {
    const std::string before = "a = 1\n" + std::string(admin::conf_size_limit, '#') + "\n";
    dir_.write(kConf, before);
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(says(result, "library.conf 超过 64 KiB，无法完整读取，未作任何修改！")) << result.text();
    EXPECT_TRUE(dir_.read(kConf) == before);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{kConf});
}

TEST_F(LibraryPasswd, Options) {
    const std::string usage =
        "用法：library-passwd [--version | --help]\n"
        "在当前文件夹的 library.conf 中设置管理员密码：新密码输入两次，不会显示在屏幕上。\n";
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "library-passwd " LIBRARY_VERSION "\n"},
        {{"--help"}, 0, usage},
        {{"-h"}, 2, usage},
        {{"--version", "--help"}, 2, usage},
        {{"secret"}, 2, usage},
        {{""}, 2, usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
        // The input would set a password if the arguments were ignored.
        const testing_support::Run result = dir_.run_passwd("secret\nsecret\n", c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.text(), c.output);
        EXPECT_TRUE(entries(dir_.path()).empty());
    }
}

}  // namespace
