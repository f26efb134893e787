// Reader management for the signed-in reader: their information and loans,
// cancelling their registration under the administrator password, log-out.
#pragma once

#include "readers/outcome.h"

// The reader management menu: one choice, then back to the main menu or a
// log-out.
Outcome DZGL();

// What the two screens under the menu lead to.
enum class Next {
    main_menu,                // back through the menu to the main menu
    reader_management_again,  // the menu is shown once more
    log_out,
};

Next DZGL_DZXX();
Next DZGL_ZXYH();
