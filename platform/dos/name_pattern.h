// DOS wildcards in listings: '*' any run, '?' any one character, case
// ignored for ASCII letters, and "*.*" everything, names without a dot too.
#pragma once

namespace flopgen {

bool name_matches(const char* pattern, const char* name);

// Names equal ignoring the case of ASCII letters, as DOS compares them.
bool same_name_ignoring_case(const char* a, const char* b);

}  // namespace flopgen
