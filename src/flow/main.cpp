// The library program.  It takes no command-line options and keeps its four
// data files in the working directory.

#include "flow/flow.h"

int main() { run_library(); }
