// Checks that depend on permission bits, which root ignores.
#pragma once

#include <functional>
#include <string>

namespace vantri::test {

// Runs `check` as an unprivileged user when the tests run as root, so that permission bits
// count: on a thread of its own that has given up root, with the threads it starts. Code the check
// hands to threads that already exist (a runtime's, a pool's) still runs as root.
std::string without_privileges(const std::function<std::string()>& check);

}  // namespace vantri::test
