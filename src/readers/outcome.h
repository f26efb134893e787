// How a screen hands control back to the program flow.  Declared here,
// below both the screens that return it and the flow that acts on it.
#pragma once

enum class Outcome {
    back_to_main_menu,  // the main menu follows, after the tables are saved
    log_out,            // the start sequence runs again
};
