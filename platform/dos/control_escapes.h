// Text from a diskette or the host as a terminal line may carry it: a
// name's control bytes would move the cursor, set the title or hang the
// line, so they are shown as "\x1b" and the like instead.
#pragma once

#include <string>

namespace flopgen {

// Bytes below 0x20, 0x7F, and the C1 controls 0x80-0x9F (as UTF-8 or as a
// byte that is no UTF-8) each become \xHH; everything else, UTF-8 and a
// backslash included, is kept as it is.
std::string escape_controls(const char* text);

}  // namespace flopgen
