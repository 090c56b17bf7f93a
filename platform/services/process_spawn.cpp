// Running a command and waiting for it, the console handed over meanwhile.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "platform/console/console_output.h"
#include "platform/services/command_search.h"
#include "platform/console/notices.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/drives.h"
#include "platform/services/fault_answer.h"
#include "platform/services/run_state.h"
#include "platform/host/host_calls.h"
#include "platform/host/terminal.h"

namespace flopgen {

namespace {

constexpr int max_arguments = 32;

struct command_line {
  const char* name;   // as the program asked for it
  const char* found;  // the file that answered
  const char* path;
  const char* arguments[max_arguments + 4];  // the interpreter's three, the end
};

// A batch file runs as: COMSPEC /c file arguments...
bool build_command_line(int kind, const char* found, const char* const* arguments, int count,
                        command_line* line) {
  int at = 0;
  line->found = found;
  if (kind == command_batch) {
    const char* interpreter = host_environment("COMSPEC");
    if (interpreter == nullptr || interpreter[0] == '\0') return false;
    line->path = interpreter;
    line->arguments[at++] = interpreter;
    line->arguments[at++] = "/c";
    line->arguments[at++] = found;
  } else {
    line->path = found;
    line->arguments[at++] = arguments[0];
  }
  for (int i = 1; i < count; ++i) line->arguments[at++] = arguments[i];
  line->arguments[at] = nullptr;
  return true;
}

// What was searched for a command that nothing answered to, said once
// per run: the operator's LABEL is usually a PATH away.
void tell_not_found(const char* name) {
  char lower[max_name_length + 1];
  std::size_t length = 0;
  for (; name[length] != '\0' && length < max_name_length; ++length) {
    char c = name[length];
    lower[length] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[length] = '\0';
  const char* entries = host_environment("PATH");
  char where[max_path_length + 64];
  if (entries == nullptr || _snprintf(where, sizeof where, "on PATH (%s)", entries) < 0) {
    std::strcpy(where, entries == nullptr ? "PATH is not set" : "on PATH");
  }
  if (std::strchr(name, '.') != nullptr) {
    platform_notice_once(the_run().notices, "command not found",
                         "%s not found: no %s (in any case) in the current folder or %s", name, lower, where);
  } else {
    platform_notice_once(the_run().notices, "command not found",
                         "%s not found: no %s.com, %s.exe, %s.bat or %s (in any case) in the current folder or %s",
                         name, lower, lower, lower, lower, where);
  }
}

// A search the host cut short for want of a descriptor: said as that, not
// as a command that is not there.
void tell_not_looked_for(const char* name, int why) {
  platform_notice_once(the_run().notices, "command not found",
                       "%s cannot be looked for: a folder cannot be opened (%s)", name, std::strerror(why));
}

// A command found but not started: the host's reason, once per run.
void tell_not_started(const char* name, const char* found, int why) {
  if (why == 0) {
    platform_notice_once(the_run().notices, "command not started",
                         "%s (%s) is a batch file, and COMSPEC, which runs one, is not set", name, found);
  } else {
    platform_notice_once(the_run().notices, "command not started", "%s (%s) cannot be started (%s)", name, found,
                         std::strerror(why));
  }
}

// The settings the child is given, and whether the program's line is open:
// the child's own lines start on a line of their own, as the platform's do.
std::vector<const char*> settings_for_child(const std::vector<std::string>& from_drives) {
  std::vector<const char*> settings;
  for (const std::string& setting : from_drives) settings.push_back(setting.c_str());
  if (console_line_is_open()) settings.push_back(line_open_setting);
  settings.push_back(nullptr);
  return settings;
}

int run(const command_line& line) {
  _flushall();
  // The child sees every byte written so far, on the medium now inserted,
  // and what it changes there is read afresh afterwards.
  std::vector<std::string> from_drives;
  drives_call([&] { return drives_child_start(the_run().drives, &from_drives); });
  std::vector<const char*> settings = settings_for_child(from_drives);
  terminal_hand_to_child();
  // Only what this run changed is put back for the child: each reset costs it a call.
  host_signal_list defaults = host_changed_signals();
  int result = host->run_and_wait(line.path, const_cast<char* const*>(line.arguments), settings.data(), &defaults);
  int why = errno;
  terminal_take_back_from_child();
  drives_call([] { return drives_child_end(the_run().drives); });
  if (result < 0) {
    tell_not_started(line.name, line.found, why);
    return dos_fail_host(why, false);
  }
  return result;
}

}  // namespace


int _spawnlp(int mode, const char* name, const char* arg0, ...) {
  errno_keeper keep;
  const char* arguments[max_arguments];
  int count = 0;
  bool too_many = false;
  arguments[count++] = arg0;
  va_list list;
  va_start(list, arg0);
  for (const char* next = arg0 != nullptr ? va_arg(list, const char*) : nullptr; next != nullptr;
       next = va_arg(list, const char*)) {
    if (count == max_arguments) {
      too_many = true;
      break;
    }
    arguments[count++] = next;
  }
  va_end(list);
  if (mode != _P_WAIT || arg0 == nullptr || too_many) return dos_fail(doserr_invalid_function, EINVAL);

  char found[max_path_length + 1];
  int kind = find_command(name, found, sizeof found);
  if (kind == command_search_failed) {
    int why = errno;
    tell_not_looked_for(name, why);
    return dos_fail(doserr_too_many_open_files, why);
  }
  if (kind == command_not_found) {
    tell_not_found(name);
    return dos_fail(doserr_file_not_found, ENOENT);
  }
  command_line line;
  line.name = name;
  if (!build_command_line(kind, found, arguments, count, &line)) {
    tell_not_started(name, found, 0);
    return dos_fail(doserr_file_not_found, ENOENT);
  }
  return run(line);
}

}  // namespace flopgen
