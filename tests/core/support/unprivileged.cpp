#include "tests/core/support/unprivileged.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace vantri::test {

namespace {

constexpr long kNobody = 65534;

// Drops root for the calling thread only. The raw system calls change this thread's credentials
// and not the process's (the C library's wrappers would change every thread's); threads it starts
// inherit them, and there is no way back.
bool drop_thread_privileges() {
  return ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
         ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) == 0 &&
         ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0;
}

}  // namespace

// The check runs on a thread of its own that has given up root, not in a forked child: a child
// forked from a process with threads may inherit a lock another thread held (the allocator's, say)
// and hang as soon as it starts threads of its own.
std::string without_privileges(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  std::string out;
  std::thread worker([&] { out = drop_thread_privileges() ? check() : "cannot drop root"; });
  worker.join();
  return out;
}

}  // namespace vantri::test
