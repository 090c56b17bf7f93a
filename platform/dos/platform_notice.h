// The platform's own lines on standard error, beside the DOS streams (and
// written with them, by the console).
#pragma once

namespace flopgen {

// A line of the platform's own on standard error, "flopgen: " and the
// formatted text. What the program printed so far shows first, and the
// notice begins a line of its own when that output left the line open
// (on either stream: for an operator both are one console).
void platform_notice(const char* format, ...);

}  // namespace flopgen
