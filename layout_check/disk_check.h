// One disk directory as the run copies it: listed in the same order, each
// entry looked at, each file planned on the diskette's root.
#pragma once

#include "layout_check/check_report.h"

namespace flopgen {

void check_disk(check_report* report, const char* language, unsigned number, const char* disk_directory);

}  // namespace flopgen
