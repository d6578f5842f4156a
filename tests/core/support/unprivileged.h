// Checks that depend on permission bits, which root ignores.
#pragma once

#include <functional>
#include <string>

namespace vantri::test {

// Runs `check` as an unprivileged user when the tests run as root, so that permission bits
// count; the check's text result comes back through a pipe. The check should call synchronous
// code only: a forked child of a process that has run Asio runtimes cannot be relied on to run
// one itself.
std::string without_privileges(const std::function<std::string()>& check);

}  // namespace vantri::test
