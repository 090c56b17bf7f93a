// The environment and the clock reach the platform only through the host
// call table: a table that answers otherwise than the process is obeyed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "tests/fat_tools.h"
#include "tests/program_run.h"
#include "tests/dos_open_flags.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

constexpr int read_and_write = 0x180;

std::map<std::string, std::string> table_environment;
long long table_clock = 0;
flopgen::host_local_time table_local_time{};

const char* environment_of_table(const char* name) {
  auto found = table_environment.find(name);
  return found != table_environment.end() ? found->second.c_str() : nullptr;
}

long long clock_of_table() { return table_clock; }
long long clock_of_table_ns() { return table_clock * 1000000000LL; }
// The table's local time of its own clock; any other instant is 1980.
void local_time_of_table(long long seconds, flopgen::host_local_time* fields) {
  *fields = seconds == table_clock ? table_local_time : flopgen::host_local_time{1980, 1, 1, 0, 0, 0};
}

class host_conventions : public ::testing::Test {
 protected:
  scoped_environment environment;
  scratch_folder scratch;
  flopgen::host_call_table table = flopgen::real_host_calls;

  void SetUp() override {
    table_environment.clear();
    table.environment = environment_of_table;
    environment.unset("FLOPGEN_DRIVE_A");
  }
  void TearDown() override {
    flopgen::drives_close(flopgen::the_run().drives);
    flopgen::host = &flopgen::real_host_calls;
  }
  // The configuration as start-up reads it, through the table in use.
  static void start_up() { flopgen::the_run().configuration = flopgen::run_configuration_from_environment(); }
};

TEST_F(host_conventions, DriveSettingsAreReadFromTheTableNotTheProcess) {
  make_folders(scratch / "process");
  make_folders(scratch / "table");
  write_file(scratch / "process/PROCESS.TXT", "p");
  write_file(scratch / "table/TABLE.TXT", "t");
  environment.set("FLOPGEN_DRIVE_A", scratch / "process");
  table_environment["FLOPGEN_DRIVE_A"] = scratch / "table";
  flopgen::host = &table;
  start_up();
  EXPECT_EQ(flopgen::_access("A:\\TABLE.TXT", 0), 0);
  EXPECT_EQ(flopgen::_access("A:\\PROCESS.TXT", 0), -1);

  // Unset in the table, A: is its default device, whatever the process says.
  table_environment.clear();
  start_up();
  EXPECT_EQ(flopgen::_access("A:\\PROCESS.TXT", 0), -1);
}

TEST_F(host_conventions, NewFatEntriesAreStampedByTheTableClock) {
  const std::string image = scratch / "DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  table_environment["FLOPGEN_DRIVE_A"] = image;
  table.now_seconds = clock_of_table;
  table.now_nanoseconds = clock_of_table_ns;
  table.to_local_time = local_time_of_table;
  table_clock = 1000000000;
  table_local_time = {1999, 12, 31, 23, 59, 58};
  flopgen::host = &table;
  start_up();

  int handle = flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, read_and_write);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(flopgen::_write(handle, "new", 3), 3);
  EXPECT_EQ(flopgen::_close(handle), 0);
  flopgen::find_t found;
  ASSERT_EQ(flopgen::_dos_findfirst("A:\\NEW.TXT", 0, &found), 0u);
  EXPECT_EQ(found.wr_date, ((1999u - 1980u) << 9) | (12u << 5) | 31u);
  EXPECT_EQ(found.wr_time, (23u << 11) | (59u << 5) | (58u / 2));
}

}  // namespace

}  // namespace flopgen_test
