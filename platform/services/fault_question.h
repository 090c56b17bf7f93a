// The question DOS asks the operator at a diskette's trouble, in its
// words: "Write protect error writing drive A", then "Abort, Retry,
// Fail?", answered by one key.
#pragma once

#include "platform/drives/drive_faults.h"

namespace flopgen {

enum fault_reply { fault_reply_abort, fault_reply_retry, fault_reply_fail };

// What the trouble is called, as the question's first line says it
// ("Not ready reading drive A"); written to text (size bytes).
void fault_question_line(const drive_fault& fault, char* text, unsigned size);

// Asks at the terminal and waits for A, R or F (either case; other keys
// are ignored): the answer, echoed on the question's line.
int ask_about_fault(const drive_fault& fault);

// The answer a key gives, or -1 for a key that answers nothing.
int fault_reply_of_key(int code);

}  // namespace flopgen
