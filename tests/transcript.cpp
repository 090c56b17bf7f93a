/*
 * Lays out a scratch program folder with two drive folders and a commands folder, fills it on
 * request, and runs the program with the drives and PATH set through the environment.
 */
#include "tests/transcript.h"

namespace flopgen_test {

installed_program::installed_program() {
  program = install_program(folder.path);
  drive_a = folder / "drive-a";
  drive_b = folder / "drive-b";
  make_folders(drive_a);
  make_folders(drive_b);
  commands = folder / "commands";
  make_folders(commands);
}

void installed_program::add_command(const std::string& name, const std::string& script) const {
  write_script(commands + "/" + name, script);
}

void installed_program::add(const std::vector<layout_file>& files) {
  for (const layout_file& file : files) write_file(folder / ("DISKS/" + file.path), file.content);
}

void installed_program::add_folder(const std::string& path_below_disks) { make_folders(folder / ("DISKS/" + path_below_disks)); }

run_result installed_program::run(const std::vector<std::string>& arguments, const std::string& keys,
                                  const std::string& locale) const {
  run_options options;
  options.arguments = arguments;
  options.keys = keys;
  options.locale = locale;
  // PATH names just the commands folder, so a command looked up there is one the test added, not
  // one of the host machine.
  options.environment = {{"FLOPGEN_DRIVE_A", drive_a}, {"FLOPGEN_DRIVE_B", drive_b}, {"PATH", commands}};
  return run_program(program, options);
}

}  // namespace flopgen_test
