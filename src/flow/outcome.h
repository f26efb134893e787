// How a screen hands control back to the program flow.
#pragma once

enum class Outcome {
    back_to_main_menu,  // the main menu follows, after the tables are saved
    log_out,            // the start sequence runs again
};
