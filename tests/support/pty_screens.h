// The places on a pseudo-terminal the terminal tests start from: signed in,
// a key wait, the administrator password prompt.  Each helper asserts on
// the way; call it through ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <termios.h>

#include <string_view>

#include "support/pty.h"

namespace testing_support {

// The modes the program puts the terminal in.
bool cooked(const struct termios& settings);
bool waiting_for_key(const struct termios& settings);  // raw, no echo
bool echo_off(const struct termios& settings);         // lines, no echo

// Registers li and signs in: the main menu is on the screen.
void sign_in_on(PtySession& session);

// From the main menu to the catalogue listing's key wait; `typed_ahead` is
// typed together with the choice, before the wait begins.  The key ends the
// wait at the catalogue menu.
void to_key_wait(PtySession& session, std::string_view typed_ahead = {});

// From the main menu to the administrator password prompt, echo off.  The
// line typed there leads back to the main menu.
void to_password(PtySession& session);

}  // namespace testing_support
