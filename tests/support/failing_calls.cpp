// A seccomp filter that fails the system calls a test names with the errno it gives.
#include "failing_calls.h"

#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <vector>

namespace {

#if defined(__x86_64__)
const unsigned NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const unsigned NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
const unsigned NATIVE_ARCH = AUDIT_ARCH_I386;
#else
#error "the native audit architecture of this processor is not named here"
#endif

sock_filter statement(unsigned short code, unsigned value)
{
    return {code, 0, 0, value};
}

sock_filter jump(unsigned value, unsigned char if_true, unsigned char if_false)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, value};
}

// The low 32 bits of a call's argument, where a little-endian processor has them.
unsigned argument_offset(int argument)
{
    return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * argument);
}

}  // namespace

bool fail_calls(std::initializer_list<FailingCall> calls)
{
    // A call of another architecture's numbers is let through, as is every call not named.
    std::vector<sock_filter> program = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump(NATIVE_ARCH, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const FailingCall& call : calls) {
        bool judged = call.argument >= 0;
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // Not this call: past its own statements, to the next call's.
        program.push_back(jump(static_cast<unsigned>(call.number), 0, judged ? 4 : 1));
        if (judged) {
            unsigned bits = static_cast<unsigned>(call.bits);
            program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_offset(call.argument)));
            program.push_back(statement(BPF_ALU | BPF_AND | BPF_K, bits));
            program.push_back(jump(bits, 0, 1));
        }
        program.push_back(
            statement(BPF_RET | BPF_K,
                      SECCOMP_RET_ERRNO | (static_cast<unsigned>(call.error) & SECCOMP_RET_DATA)));
    }
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
