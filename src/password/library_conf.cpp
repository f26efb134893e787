// The administrator password's line of library.conf, found and replaced
// among whatever other lines the file holds (src/settings reads and writes
// the file).
#include "password/admin_password.h"

#include <string>

#include "settings/settings.h"

namespace admin {

std::optional<PasswordHash> configured_hash(std::string_view conf_text) {
    // The first admin_password line decides.
    const std::optional<std::string_view> value = settings::first_value(conf_text, conf_key);
    if (!value) return std::nullopt;
    return parse_hash(*value);
}

std::optional<PasswordHash> read_configured_hash() {
    const settings::Conf conf = settings::read_conf();
    if (conf.state != files::FileState::read || conf.too_long) return std::nullopt;
    return configured_hash(conf.text);
}

bool admin_password_matches(std::string_view typed) {
    const std::optional<PasswordHash> hash = read_configured_hash();
    return hash && hash_matches(*hash, typed);
}

std::string with_admin_password(std::string_view conf_text, const PasswordHash& hash) {
    return settings::with_line(conf_text, conf_key, format_hash(hash));
}

Stored set_admin_password(std::string_view password) {
    const settings::Conf conf = settings::read_conf();
    // A file not read whole must not be replaced by what was read of it.
    if (conf.state == files::FileState::unreadable) return Stored::unreadable;
    if (conf.too_long) return Stored::too_long;
    const std::optional<PasswordHash> hash = make_hash(password);
    if (!hash) return Stored::cannot_hash;
    const std::string text = with_admin_password(conf.text, *hash);
    return settings::save_conf(text) == settings::Saved::yes ? Stored::yes : Stored::cannot_write;
}

}  // namespace admin
