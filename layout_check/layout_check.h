// flopgen --check [LANG] [a|b]: the layout beside the program read as a
// run reads it, and what each disk needs on a diskette, with every problem
// the run would meet; nothing is written anywhere.
#pragma once

namespace flopgen {

// The words after --check (a language ENG FRA DEU ESP, a drive a or b,
// each at most once, in either order); 0 when every disk fits with no
// problem, 1 otherwise.
int check_layout(const char* program_path, int count, char** words);

}  // namespace flopgen
