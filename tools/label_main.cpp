/*
 * Runs label_command as a process of its own; its return value, 0 or 1, becomes the exit status.
 */
#include "tools/label_command.h"

int main(int argc, char** argv) { return label_command(argc, argv); }
