// The LABEL command itself, apart from the process entry, so a test may
// start it under a host call table of its own.
#pragma once

int label_command(int argc, char** argv);
