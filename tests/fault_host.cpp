#include "tests/fault_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/host_calls.h"

namespace flopgen_test {

namespace {

using flopgen::host_call_table;
using flopgen::real_host_calls;

fault_plan active_plan;
bool plan_armed = false;
int matching_calls = 0;
std::vector<unsigned long> write_log;
std::vector<std::string> change_log;
// Names of descriptors opened through the table, so a close can be matched by name.
std::map<int, std::string> open_names;

enum verdict { pass_through, fail_now, move_partly };

verdict judge(fault_call call, const char* name) {
  if (!plan_armed || active_plan.call != call) return pass_through;
  if (!active_plan.name.empty() && (name == nullptr || active_plan.name != name)) return pass_through;
  ++matching_calls;
  if (matching_calls < active_plan.nth) return pass_through;
  if (matching_calls == active_plan.nth) return active_plan.partial >= 0 ? move_partly : fail_now;
  return active_plan.every_later ? fail_now : pass_through;
}

int fail_int() {
  errno = active_plan.error;
  return -1;
}

int fake_open_at(int dir_fd, const char* name, int flags, int permission) {
  if (judge(fault_open_at, name) == fail_now) return fail_int();
  int fd = real_host_calls.open_at(dir_fd, name, flags, permission);
  if (fd >= 0) open_names[fd] = name;
  return fd;
}

int fake_close(int fd) {
  std::string name = open_names.count(fd) != 0 ? open_names[fd] : std::string();
  open_names.erase(fd);
  if (judge(fault_close, name.c_str()) == fail_now) {
    real_host_calls.close(fd);
    return fail_int();
  }
  return real_host_calls.close(fd);
}

long fake_read(int fd, void* buffer, std::size_t count) {
  switch (judge(fault_read, nullptr)) {
    case fail_now:
      return fail_int();
    case move_partly:
      return real_host_calls.read(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)));
    default:
      return real_host_calls.read(fd, buffer, count);
  }
}

long fake_write(int fd, const void* buffer, std::size_t count) {
  write_log.push_back(count);
  switch (judge(fault_write, nullptr)) {
    case fail_now:
      return fail_int();
    case move_partly:
      return real_host_calls.write(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)));
    default:
      return real_host_calls.write(fd, buffer, count);
  }
}

int fake_info_at(int dir_fd, const char* name, bool follow, flopgen::host_file_info* info) {
  if (judge(fault_info_at, name) == fail_now) return fail_int();
  return real_host_calls.info_at(dir_fd, name, follow, info);
}

int fake_list_names(int dir_fd, bool (*visit)(const char*, void*), void* context) {
  if (judge(fault_list_names, nullptr) == fail_now) return fail_int();
  return real_host_calls.list_names(dir_fd, visit, context);
}

int fake_unlink_at(int dir_fd, const char* name, bool directory) {
  change_log.push_back(std::string(directory ? "rmdir " : "unlink ") + name);
  if (judge(fault_unlink_at, name) == fail_now) return fail_int();
  return real_host_calls.unlink_at(dir_fd, name, directory);
}

int fake_chmod_at(int dir_fd, const char* name, int permission) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(permission));
  change_log.push_back(std::string("chmod ") + name + " " + octal);
  if (judge(fault_chmod_at, name) == fail_now) return fail_int();
  return real_host_calls.chmod_at(dir_fd, name, permission);
}

int fake_set_mtime_at(int dir_fd, const char* name, long long mtime) {
  if (judge(fault_set_mtime_at, name) == fail_now) return fail_int();
  return real_host_calls.set_mtime_at(dir_fd, name, mtime);
}

void* fake_allocate(std::size_t size) {
  if (judge(fault_allocate, nullptr) == fail_now) {
    errno = active_plan.error;
    return nullptr;
  }
  return real_host_calls.allocate(size);
}

int fake_run_and_wait(const char* path, char* const* arguments) {
  if (judge(fault_run_and_wait, nullptr) == fail_now) return fail_int();
  return real_host_calls.run_and_wait(path, arguments);
}

const host_call_table fault_host_calls = {
    fake_open_at,   fake_close,    fake_read,         fake_write,    fake_info_at,           fake_list_names,
    fake_unlink_at, fake_chmod_at, fake_set_mtime_at, fake_allocate, real_host_calls.release, fake_run_and_wait,
};

}  // namespace

fault_guard::fault_guard(const fault_plan& plan) {
  active_plan = plan;
  plan_armed = true;
  matching_calls = 0;
  write_log.clear();
  change_log.clear();
  flopgen::host = &fault_host_calls;
}

fault_guard::fault_guard() {
  plan_armed = false;
  write_log.clear();
  change_log.clear();
  flopgen::host = &fault_host_calls;
}

fault_guard::~fault_guard() {
  plan_armed = false;
  flopgen::host = &real_host_calls;
}

const std::vector<unsigned long>& logged_writes() { return write_log; }
const std::vector<std::string>& logged_changes() { return change_log; }

}  // namespace flopgen_test
