// The entry the platform's start-up calls: the program's own main, with the
// program path in DOS form as argv[0]; its result is the exit status. The
// program implements it; the platform only declares it.
#pragma once

namespace flopgen {

int main(int argc, char** argv, char** envp);

}  // namespace flopgen
