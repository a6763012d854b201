#pragma once
// Work done in a child process under another identity: what another user of a shared folder can
// and cannot do, seen from a test that runs as root.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quarn::test {

// A child process that first takes on another identity (`become` answers what stood in the way,
// empty when it worked) answers the lines `work` gives (one line for each) on its standard output;
// the answer is those lines, or the one line of what stood in the way.
std::vector<std::string> in_child(const std::function<std::string()>& become,
                                  const std::function<std::vector<std::string>()>& work);

// The same as the user `uid` (its group the same number, no other groups).
std::vector<std::string> as_user(uid_t uid, const std::function<std::vector<std::string>()>& work);

}  // namespace quarn::test
