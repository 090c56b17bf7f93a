// The entries the platform's start-up calls: the program's own main, with
// the program path in DOS form as argv[0]; its result is the exit status.
// The program implements them; the platform only declares them.
#pragma once

namespace flopgen {

int main(int argc, char** argv, char** envp);

// Before main: the arguments the program answers without its dialogue
// (such as --help); true, with the exit status in *status, when it did.
bool answer_before_dialogue(int argc, char** argv, int* status);

// The line a run ends with when the heap cannot be had, in the program's
// language once one is chosen.
const char* out_of_memory_text();

}  // namespace flopgen
