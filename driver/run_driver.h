// The program's own main, called by the platform's start-up with the program
// path in DOS form as argv[0]; its result is the exit status.
#pragma once

namespace flopgen {

int main(int argc, char** argv, char** envp);

}  // namespace flopgen
