// Runs the built library-passwd in a fresh directory with piped input, as a
// script would.
#include "reader_management/admin_password.h"
#include "support/library_run.h"

#include <gtest/gtest.h>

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

// Only the owner may read or write the file.  A Windows build run through
// a runner keeps that in an access list, which Wine shows as a mode derived
// from the umask, so the mode is asked of native builds only.
void expect_owner_only(const fs::path& file) {
    const char* runner = std::getenv("LIBRARY_RUNNER");
    if (runner != nullptr && runner[0] != '\0') return;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

class LibraryPasswd : public ::testing::Test {
protected:
    [[nodiscard]] fs::path conf() const { return dir_.path() / admin::conf_file_name; }

    testing_support::LibraryDir dir_;
};

TEST_F(LibraryPasswd, CreatesConfWithOnlyTheHash) {
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(says(result, "管理员密码已设置。")) << result.text();

    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"library.conf"});
    expect_owner_only(conf());
    const std::string text = dir_.read(std::string(admin::conf_file_name)).value_or("");
    EXPECT_TRUE(text.starts_with("admin_password = $pbkdf2-sha256$600000$")) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);

    const std::optional<admin::PasswordHash> hash = admin::read_configured_hash(conf());
    ASSERT_TRUE(hash);
    EXPECT_TRUE(admin::hash_matches(*hash, "secret"));
}

TEST_F(LibraryPasswd, ReplacesPasswordKeepingOtherLines) {
    // GBK bytes in a comment must pass through untouched.
    const std::string comment = testing_support::gbk("# 图书馆设置");
    dir_.write(std::string(admin::conf_file_name),
               comment + "\n"
               "readers_file = readers.dat\n"
               "admin_password = $pbkdf2-sha256$1$00$00\n"
               "\n"
               "loans = 3");
    fs::permissions(conf(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);

    const testing_support::Run result = dir_.run_passwd("new pass\nnew pass\n");
    EXPECT_EQ(result.exit_code, 0) << result.text();

    std::istringstream lines(dir_.read(std::string(admin::conf_file_name)).value_or(""));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5U);
    EXPECT_EQ(got[0], comment);
    EXPECT_EQ(got[1], "readers_file = readers.dat");
    EXPECT_TRUE(got[2].starts_with("admin_password = $pbkdf2-sha256$600000$")) << got[2];
    EXPECT_EQ(got[3], "");
    EXPECT_EQ(got[4], "loans = 3");

    expect_owner_only(conf());
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"library.conf"});
    const std::optional<admin::PasswordHash> hash = admin::read_configured_hash(conf());
    ASSERT_TRUE(hash);
    EXPECT_TRUE(admin::hash_matches(*hash, "new pass"));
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

TEST_F(LibraryPasswd, ReportsAConfThatCannotBeWritten) {
    // A directory in the file's place: refused even for root.
    fs::create_directories(conf() / "inside");
    const testing_support::Run result = dir_.run_passwd("secret\nsecret\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(says(result, "无法写入 library.conf！")) << result.text();
    EXPECT_TRUE(fs::is_directory(conf() / "inside"));
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"library.conf"});
}

}  // namespace
