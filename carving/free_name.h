// Choosing a name that nothing has, without a window in which another program could take
// it: the claim itself (an exclusive rename, an exclusive folder creation) is the test, and
// a name found taken moves on to the next candidate.
#pragma once

#include <functional>
#include <string>

namespace carving {

// Claims name_for(*attempt), name_for(*attempt + 1), ... until `claim` answers anything but
// EEXIST, and returns that answer; *attempt and *name then tell the name it was given.
int ClaimFirstFree(const std::function<std::string(int)>& name_for,
                   const std::function<int(const std::string&)>& claim, int* attempt,
                   std::string* name);

}  // namespace carving
