/*
 * Builds a small seccomp filter around one call number and installs it with prctl; false means no
 * filter was installed.
 */
#include "support/refused_calls.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <iterator>

namespace testsupport {

namespace {

bool install(sock_filter* filter, unsigned short length) {
  sock_fprog program{length, filter};
  // Without no_new_privs first, the kernel refuses a filter from a process lacking CAP_SYS_ADMIN.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The errno sits in the action's low 16 bits: 38 gives 0x00050026.
unsigned refusal(int errnum) { return SECCOMP_RET_ERRNO | (static_cast<unsigned>(errnum) & SECCOMP_RET_DATA); }

}  // namespace

bool RefuseSystemCall(long nr, int errnum) {
  // A matching number falls through to the refusal; any other skips one instruction, to the allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refusal(errnum)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return install(filter, static_cast<unsigned short>(std::size(filter)));
}

}  // namespace testsupport
