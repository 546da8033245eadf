/*
 * Offers candidate names to a claim callback, one by one, until one settles the matter.
 */
#include "carving/free_name.h"

#include <cerrno>

namespace carving {

int ClaimFirstFree(const std::function<std::string(int)>& name_for,
                   const std::function<int(const std::string&)>& claim, int* attempt,
                   std::string* name) {
  // Counting in the caller's variable lets a later call resume at that candidate.
  for (;; ++*attempt) {
    *name = name_for(*attempt);
    const int err = claim(*name);
    if (err != EEXIST) return err;
  }
}

}  // namespace carving
