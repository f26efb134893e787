// The program flow: the start sequence, the main menu with its save point,
// and the restart after a log-out.
#pragma once

// Runs the library for the whole run; ends only by ending the program.
[[noreturn]] void run_library();
