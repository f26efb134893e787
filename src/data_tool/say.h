// Writing messages: to standard error (what library-data says) or standard
// output (what check finds, the help), converted for the terminal as the
// program converts its own output: UTF-8 where the locale speaks it, GBK
// bytes everywhere else.  After console::start().
#pragma once

#include <string>
#include <string_view>

#include "data_tool/message.h"

namespace data_tool {

// A line on standard error.
void tell(const Message& line);

// A line on standard output.
void print(const Message& line);

// UTF-8 text as the terminal takes it.
std::string for_terminal(std::string_view utf8);

// Waits for a key when standard input is a terminal, its prompt on
// standard error; returns at once otherwise.
void wait_for_key();

// A question on standard error and the line typed after it (at most a few
// dozen bytes; empty at the end of input).
std::string ask(const Message& question);

}  // namespace data_tool
