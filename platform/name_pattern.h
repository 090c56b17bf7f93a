// DOS wildcards in listings: '*' any run, '?' any one character, case
// ignored for ASCII letters, and "*.*" everything, names without a dot too.
#pragma once

namespace flopgen {

bool name_matches(const char* pattern, const char* name);

}  // namespace flopgen
