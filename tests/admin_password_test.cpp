/*
 * Checks the admin password from the key derivation up to the stored setting: first the derived
 * bytes against fixed vectors, then the text form of a hash, then the configuration line that
 * carries it. The text-level tests call the functions on strings alone. Those built on the fixture
 * write a real configuration file in a temporary working directory and ask for it back through the
 * reading, matching and setting functions. That directory is state of the whole process, so these
 * tests cannot run side by side in threads of one process.
 */
#include "password/admin_password.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits a byte, high half first, so 0xa0 becomes "a0". The results are
// compared as text and put into configuration lines, where uppercase salt digits are refused, so
// the case of the digits matters.
std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4U];
        text += digits[byte & 0x0FU];
    }
    return text;
}

// Takes its length from the view, so a NUL inside the text is kept as a byte like the others.
std::vector<unsigned char> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The check inside does not end the test when the derivation fails, since a fatal assertion cannot
// be used in a function that returns a value. The failure is recorded and some text still comes
// back.
std::string digest_hex(std::string_view password, std::span<const unsigned char> salt,
                       unsigned iterations) {
    std::array<unsigned char, admin::digest_size> out{};
    EXPECT_TRUE(admin::pbkdf2_sha256(password, salt, iterations, out));
    return hex(out);
}

// A fresh directory made the working directory, since library.conf is read
// from there; the previous one is restored afterwards.
class AdminPasswordConf : public ::testing::Test {
protected:
    // The old directory is saved before anything can fail, because TearDown runs even after a
    // fatal failure here. mkdtemp replaces the six X's in the string's own buffer, so the pattern
    // must be writable and end with them.
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "admin_password.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    // Steps out of the temporary directory before deleting it, so the process is not left in a
    // directory that no longer exists.
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the text is on file before the caller's next read. Binary mode keeps CRLF as given.
    static void write_conf(std::string_view text) {
        std::ofstream(std::string(admin::conf_file_name), std::ios::binary) << text;
    }

    fs::path previous_;
    fs::path dir_;
};

TEST(Pbkdf2Sha256, KnownVectors) {
    using namespace std::string_literals;
    struct Case {
        std::string password;
        std::string salt;
        unsigned iterations;
        std::string_view expected;  // the first bytes of the 32 derived
    };
    // The s suffix on the last case builds strings of 9 and 5 characters. A plain literal would
    // end at its NUL, leaving "pass" and "sa".
    const Case cases[] = {
        {"password", "salt", 1,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
        // Embedded NULs: the lengths must be taken from the views.
        {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password + " / " + std::to_string(c.iterations));
        // Only as many digits are compared as the vector gives: 64 for the full 32 bytes, but 32
        // digits, or 16 bytes, for the last case.
        EXPECT_EQ(digest_hex(c.password, bytes_of(c.salt), c.iterations).substr(0, c.expected.size()),
                  c.expected);
    }
}

TEST(Pbkdf2Sha256, RefusesZeroIterations) {
    std::array<unsigned char, admin::digest_size> out{};
    EXPECT_FALSE(admin::pbkdf2_sha256("password", bytes_of("salt"), 0, out));
}

TEST(HashText, FormatIsExactAndParsesBack) {
    admin::PasswordHash hash;
    hash.iterations = 600000;
    // Multiples of 17 give bytes with two equal digits, 00, 11, 22 up to ff, while the digest
    // below counts down from ff to e0. A swapped, dropped or reordered byte therefore shows in the
    // expected text.
    for (std::size_t i = 0; i < hash.salt.size(); ++i) hash.salt[i] = static_cast<unsigned char>(i * 17);
    for (std::size_t i = 0; i < hash.digest.size(); ++i) hash.digest[i] = static_cast<unsigned char>(255 - i);

    const std::string text = admin::format_hash(hash);
    EXPECT_EQ(text,
              "$pbkdf2-sha256$600000$00112233445566778899aabbccddeeff$"
              "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0");

    const std::optional<admin::PasswordHash> parsed = admin::parse_hash(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->iterations, hash.iterations);
    EXPECT_EQ(parsed->salt, hash.salt);
    EXPECT_EQ(parsed->digest, hash.digest);
}

// Hashing one password twice must give different salts, yet a hash still verifies its password
// because the salt is stored within it. Iteration counts of zero and of one above the maximum
// yield no hash.
TEST(MakeHash, FreshSaltDefaultIterationsAndVerifies) {
    const std::optional<admin::PasswordHash> one = admin::make_hash("secret");
    const std::optional<admin::PasswordHash> two = admin::make_hash("secret");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->iterations, 600000U);
    EXPECT_NE(one->salt, two->salt);
    EXPECT_TRUE(admin::hash_matches(*one, "secret"));
    EXPECT_FALSE(admin::hash_matches(*one, "secreT"));
    EXPECT_FALSE(admin::make_hash("secret", 0));
    EXPECT_FALSE(admin::make_hash("secret", admin::max_iterations + 1));
}

TEST_F(AdminPasswordConf, MatchesOnlyTheExactBytes) {
    // GBK bytes and an inner blank, as a person might type them.
    const std::string password = "s3cret \xb9\xdc\xc0\xed";
    // The count of 1000 is written into the line, so matching derives with it rather than with the
    // far slower default of 600000.
    const std::optional<admin::PasswordHash> hash = admin::make_hash(password, 1000);
    ASSERT_TRUE(hash);
    write_conf("admin_password = " + admin::format_hash(*hash) + "\n");

    struct Case {
        std::string typed;
        bool matches;
    };
    const Case cases[] = {
        {password, true},
        {password + " ", false},                  // trailing blank
        {"S3cret \xb9\xdc\xc0\xed", false},       // case
        {password.substr(0, password.size() - 1), false},  // half a character short
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(admin::admin_password_matches(c.typed), c.matches);
    }
}

// Runs each configuration text through three routes that must agree: parsing the string, reading
// the file, and matching the password. The refused lines carry a digest that is right for the
// password wherever the fault lies elsewhere, so a refusal comes from the form of the line and not
// from a wrong password.
TEST_F(AdminPasswordConf, OnlyAWellFormedLineConfiguresAPassword) {
    const std::string password = "secret";
    std::vector<unsigned char> salt(admin::salt_size);
    // The bytes run from a0 upwards, so the salt's text contains letters. With digits alone, the
    // uppercase case below would be the same as the valid one.
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(0xa0 + i);
    const std::string salt_hex = hex(salt);
    const std::string digest = digest_hex(password, salt, 1000);
    const std::string valid = "$pbkdf2-sha256$1000$" + salt_hex + "$" + digest;

    // Salts of the wrong size, with digests that would match them.
    const std::vector<unsigned char> short_salt(salt.begin(), salt.end() - 1);
    // One byte more than the salt size, as the short salt is one byte less. Each gets a digest
    // derived from itself, which leaves the length as the only reason to refuse it.
    std::vector<unsigned char> long_salt = salt;
    long_salt.push_back(0xb0);

    std::string upper_salt = salt_hex;
    std::transform(upper_salt.begin(), upper_salt.end(), upper_salt.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    struct Case {
        std::string name;
        std::string conf;
        bool configured;
    };
    // A malformed first line hides a valid later one. Iterations must be plain digits without sign
    // or leading zero, so "1e3" and "01000" are refused although both could be read as 1000. The
    // short digest loses two digits, which is one whole byte.
    const std::vector<Case> cases = {
        {"plain", "admin_password = " + valid + "\n", true},
        {"no blanks, no line end", "admin_password=" + valid, true},
        {"blanks, tabs and CRLF", "  admin_password\t=  " + valid + " \r\n", true},
        {"among other lines", "# settings\nreaders = 3\n\nadmin_password = " + valid + "\n", true},
        {"first line decides", "admin_password = x\nadmin_password = " + valid + "\n", false},
        {"wrong prefix", "admin_password = $pbkdf2-sha1$1000$" + salt_hex + "$" + digest, false},
        {"no prefix", "admin_password = 1000$" + salt_hex + "$" + digest, false},
        {"uppercase hex", "admin_password = $pbkdf2-sha256$1000$" + upper_salt + "$" + digest, false},
        {"short salt", "admin_password = $pbkdf2-sha256$1000$" + hex(short_salt) + "$" +
                           digest_hex(password, short_salt, 1000), false},
        {"long salt", "admin_password = $pbkdf2-sha256$1000$" + hex(long_salt) + "$" +
                          digest_hex(password, long_salt, 1000), false},
        {"short digest", "admin_password = $pbkdf2-sha256$1000$" + salt_hex + "$" + digest.substr(2), false},
        {"field after digest", "admin_password = " + valid + "$00", false},
        {"non-numeric iterations", "admin_password = $pbkdf2-sha256$1e3$" + salt_hex + "$" + digest, false},
        {"signed iterations", "admin_password = $pbkdf2-sha256$+1000$" + salt_hex + "$" + digest, false},
        {"leading zero", "admin_password = $pbkdf2-sha256$01000$" + salt_hex + "$" + digest, false},
        {"zero iterations", "admin_password = $pbkdf2-sha256$0$" + salt_hex + "$" + digest, false},
        {"too many iterations", "admin_password = $pbkdf2-sha256$10000001$" + salt_hex + "$" + digest, false},
        {"other key", "admin_password2 = " + valid + "\n", false},
        {"commented out", "# admin_password = " + valid + "\n", false},
        {"missing line", "readers = 3\n", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_conf(c.conf);
        EXPECT_EQ(admin::configured_hash(c.conf).has_value(), c.configured);
        EXPECT_EQ(admin::read_configured_hash().has_value(), c.configured);
        EXPECT_EQ(admin::admin_password_matches(password), c.configured);
    }

    // An absent file counts as no setting, just like the empty one above.
    fs::remove(admin::conf_file_name);
    EXPECT_FALSE(admin::read_configured_hash());
    EXPECT_FALSE(admin::admin_password_matches(password));
}

// The first admin_password line is rewritten where it stands and keeps its line ending, and later
// ones are removed, even when indented. Without such a line, one is appended, after a line end is
// supplied if the last line lacks it.
TEST(WithAdminPassword, ReplacesInPlaceOrAppendsKeepingOtherLines) {
    struct Case {
        std::string_view name;
        std::string_view before;
        std::string_view after;  // H stands for the text of the hash
    };
    const Case cases[] = {
        {"empty file", "", "admin_password = H\n"},
        {"no line end at the end", "a = 1\nb = 2", "a = 1\nb = 2\nadmin_password = H\n"},
        {"in place, CRLF kept", "a = 1\r\nadmin_password = old\r\nb = 2\r\n",
         "a = 1\r\nadmin_password = H\r\nb = 2\r\n"},
        {"last line without line end", "a\nadmin_password=old", "a\nadmin_password = H\n"},
        {"later duplicates dropped", "admin_password = old\nx\n  admin_password=older\ny\n",
         "admin_password = H\nx\ny\n"},
        {"look-alikes kept", "# admin_password = note\n\nadmin_password2 = z\n",
         "# admin_password = note\n\nadmin_password2 = z\nadmin_password = H\n"},
    };
    admin::PasswordHash hash;
    hash.iterations = 7;
    const std::string hash_text = admin::format_hash(hash);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected(c.after);
        // Replaces the first capital H only, so an expected text must not contain another one
        // before the placeholder. Without any H, replace would throw.
        expected.replace(expected.find('H'), 1, hash_text);
        EXPECT_EQ(admin::with_admin_password(c.before, hash), expected);
    }
}

// Sets two passwords in turn and checks that only the second matches, under a new salt. The file
// is opened up to mode 0666 in between, so a rewrite that kept the old mode would fail the
// permission check.
TEST_F(AdminPasswordConf, SettingAgainReplacesTheOldPasswordOwnerOnly) {
    ASSERT_EQ(admin::set_admin_password("first"), admin::Stored::yes);
    const std::optional<admin::PasswordHash> first = admin::read_configured_hash();
    // Whatever mode the file had, the new one is its owner's alone.
    ASSERT_EQ(::chmod(std::string(admin::conf_file_name).c_str(), 0666), 0);
    ASSERT_EQ(admin::set_admin_password("second"), admin::Stored::yes);
    const std::optional<admin::PasswordHash> second = admin::read_configured_hash();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->salt, second->salt);
    EXPECT_FALSE(admin::admin_password_matches("first"));
    EXPECT_TRUE(admin::admin_password_matches("second"));
    EXPECT_EQ(fs::status(admin::conf_file_name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // No temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The setting is read up to conf_size_limit bytes: a file of exactly that
// size is a setting, one byte more is none, and is never rewritten.
TEST_F(AdminPasswordConf, ALongerFileThanTheLimitIsNoSetting) {
    const std::optional<admin::PasswordHash> hash = admin::make_hash("secret", 1000);
    ASSERT_TRUE(hash);
    const std::string line = "admin_password = " + admin::format_hash(*hash) + "\n";
    // Fills up with '#' after the password line's own line end, so the padding is a separate line
    // and the setting stays well formed. Only the size then differs between the accepted and the
    // refused file.
    const std::string at_limit = line + std::string(admin::conf_size_limit - line.size(), '#');

    write_conf(at_limit);
    EXPECT_TRUE(admin::admin_password_matches("secret"));

    const std::string over = at_limit + "#";
    write_conf(over);
    EXPECT_FALSE(admin::read_configured_hash());
    EXPECT_FALSE(admin::admin_password_matches("secret"));
    EXPECT_EQ(admin::set_admin_password("other"), admin::Stored::too_long);
    std::ifstream in(std::string(admin::conf_file_name), std::ios::binary);
    const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Compared as a plain condition so that a mismatch does not print two texts of the full
    // limit's size.
    EXPECT_TRUE(kept == over);
}

// The link points to a file with a valid hash of "secret", so following it would make the password
// match. A FIFO without a writer would block an ordinary open for reading, so there a mistake
// could show as a hang instead of a failed check.
TEST_F(AdminPasswordConf, AnEntryThatIsNoRegularFileIsNeitherReadNorReplaced) {
    const std::optional<admin::PasswordHash> hash = admin::make_hash("secret", 1000);
    ASSERT_TRUE(hash);
    std::ofstream("elsewhere.conf", std::ios::binary)
        << "admin_password = " + admin::format_hash(*hash) + "\n";
    struct Case {
        const char* what;
        void (*make)();
    };
    const Case cases[] = {
        {"directory", [] { fs::create_directory(admin::conf_file_name); }},
        {"symlink", [] { fs::create_symlink("elsewhere.conf", admin::conf_file_name); }},
        {"FIFO", [] { ASSERT_EQ(::mkfifo(std::string(admin::conf_file_name).c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // symlink_status looks at the entry itself. Plain status would follow the link and report
        // a regular file, hiding a replaced link.
        const fs::file_type type = fs::symlink_status(admin::conf_file_name).type();
        EXPECT_FALSE(admin::admin_password_matches("secret"));
        EXPECT_EQ(admin::set_admin_password("other"), admin::Stored::unreadable);
        EXPECT_EQ(fs::symlink_status(admin::conf_file_name).type(), type);
        // Frees the name for the next case, whose entry could not be created otherwise. For the
        // link, this removes the link and leaves its target.
        fs::remove(admin::conf_file_name);
    }
}

}  // namespace
