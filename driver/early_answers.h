// The arguments the program answers before its dialogue: --help (or -h)
// and --version, each as the one argument.
#pragma once

namespace flopgen {

// True, with the exit status in *status, when the arguments asked for
// one of them and it was answered on standard output.
bool answer_before_dialogue(int argc, char** argv, int* status);

}  // namespace flopgen
