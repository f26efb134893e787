// The administrator password, a setting of the installation.
//
// It lives in "library.conf" in the working directory as the line
//     admin_password = $pbkdf2-sha256$ITERATIONS$SALT$DIGEST
// (PBKDF2-HMAC-SHA256, salt and digest in lowercase hex), so the password
// itself is never stored.  Anything short of exactly that form means no
// password is configured, and then nothing matches.
//
// hash.cpp holds the hash and its text form, library_conf.cpp its line in
// the setting file (read and written by src/settings), password_posix.cpp
// and password_windows.cpp each platform's crypto;
// library_passwd.cpp is the setting tool.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace admin {

inline constexpr std::string_view conf_file_name = settings::conf_file_name;
inline constexpr std::string_view conf_key = "admin_password";
inline constexpr std::size_t conf_size_limit = settings::conf_size_limit;

inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t digest_size = 32;
inline constexpr unsigned default_iterations = 600000;
// Above this a hash is taken as damaged rather than merely slow.
inline constexpr unsigned max_iterations = 10000000;

struct PasswordHash {
    unsigned iterations = 0;
    std::array<unsigned char, salt_size> salt{};
    std::array<unsigned char, digest_size> digest{};
};

// --- The hash ----------------------------------------------------------------

// True when `typed` derives to the digest of `hash` (constant-time compare).
bool hash_matches(const PasswordHash& hash, std::string_view typed);

// A hash of `password` with a fresh random salt; empty when no random bytes
// or no derivation could be had.
std::optional<PasswordHash> make_hash(std::string_view password,
                                      unsigned iterations = default_iterations);

// The text form "$pbkdf2-sha256$ITERATIONS$SALT$DIGEST" and back; parse is
// strict: anything else gives empty.
std::string format_hash(const PasswordHash& hash);
std::optional<PasswordHash> parse_hash(std::string_view text);

// --- library.conf ------------------------------------------------------------
// Always the file of that name in the working directory.

// True only when a password is configured in library.conf and `typed` (its
// bytes exactly) is that password.
bool admin_password_matches(std::string_view typed);

// The hash a setting file's text configures: the value of its first
// admin_password line, when that is a well-formed hash.
std::optional<PasswordHash> configured_hash(std::string_view conf_text);

// The hash library.conf configures.  Empty for a file that is missing, not a
// regular file, unreadable or longer than conf_size_limit.
std::optional<PasswordHash> read_configured_hash();

// `conf_text` with its first admin_password line replaced by one holding
// `hash` (appended when there is none, later ones dropped so no stale hash
// stays behind); every other line kept as it was, in order.
std::string with_admin_password(std::string_view conf_text, const PasswordHash& hash);

enum class Stored {
    yes,
    too_long,      // library.conf is longer than conf_size_limit: not rewritten
    unreadable,    // library.conf is there but could not be read whole
    cannot_hash,   // no random salt or no derivation could be had
    cannot_write,  // the new file could not be written or put in place
};

// Hashes `password` and stores it in library.conf, keeping the file's other
// lines.  The file is replaced whole or not at all, and ends readable and
// writable by its owner only.  Anything but `yes` leaves it as it was.
Stored set_admin_password(std::string_view password);

// --- Platform layer ----------------------------------------------------------
// Every call into the crypto library sits behind these, in one source file
// per platform.

// PBKDF2-HMAC-SHA256 of the password bytes; false when it cannot be derived
// (zero iterations included).
bool pbkdf2_sha256(std::string_view password, std::span<const unsigned char> salt,
                   unsigned iterations, std::span<unsigned char, digest_size> out);

// Cryptographically strong random bytes; false when none could be had.
bool random_bytes(std::span<unsigned char> out);

// Compares in time independent of where the bytes differ.
bool equal_in_constant_time(std::span<const unsigned char, digest_size> a,
                            std::span<const unsigned char, digest_size> b);

// Overwrites bytes in a way the compiler will not drop.
void cleanse(std::span<unsigned char> bytes);

}  // namespace admin
