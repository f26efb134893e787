// Seams for tests and fuzzing that drive the dialogue inside one process:
// where input comes from, where output goes, and what ending the program
// does.  The program itself never calls these.
#pragma once

#include <cstddef>
#include <string_view>

namespace console::testing {

using InputSource = std::size_t (*)(char* buffer, std::size_t capacity);  // 0: end of input
using OutputSink = void (*)(std::string_view bytes);
using EndHook = void (*)(int exit_code);  // must not return (it may throw)

void set_input_source(InputSource source);
void set_output_sink(OutputSink sink);
void set_end_hook(EndHook hook);
// As if the terminal spoke UTF-8: input converted to GBK, output from GBK
// (the sink then receives UTF-8).
void set_utf8_terminal(bool utf8);
// As if standard output were a terminal: fields are shown with '?' for
// their control bytes.
void set_output_to_terminal(bool terminal);
// As if the program's window closed as it ends (a console of its own).
void set_window_closes_at_end(bool closes);

// Forgets buffered input and output and the end-of-input handler.
void reset();

}  // namespace console::testing
