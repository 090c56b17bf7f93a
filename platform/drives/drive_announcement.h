// Before the operator is first asked to go on, what the wipe will empty on
// the drive the program named: a folder and how many entries it holds, or
// a block device and the diskette in it. A folder that may not be a drive
// gets its refusal instead, before the question. Images and changers are
// not named: nothing in them is the operator's but the diskette.
#pragma once

namespace flopgen {

// drive: as the program names it ("a", "B:"). Said once per drive and run;
// it reads the drive and changes nothing on it.
void announce_drive(const char* drive);

}  // namespace flopgen
