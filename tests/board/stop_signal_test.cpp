// The stop-signal module's key wait: a stop signal ends it, and so does a
// wait that fails for another reason (it must read as a failed read, not
// loop for ever).
#include "board/stop_signal.h"
#include "tests/support/sim_fixture.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using StopSignalTest = testsupport::SimTest;

// Runs the key wait in a child whose standard input is a pipe that stays
// open and empty, after `before` has run there; the child's exit status is 0
// when the wait gave EOF, 2 when it gave a key, and it dies by SIGALRM when
// the wait never ends.
int key_wait_in_child(void (*before)())
{
    int input[2];
    if (pipe(input) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        alarm(5);
        before();
        _exit(stop_read_key() == EOF ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(input[0]);
    close(input[1]);
    return status;
}

TEST_F(StopSignalTest, KeyWaitEndsOnAStopSignalAndOnAWaitThatCannotBeMade)
{
    // A stop signal that is already pending when the wait begins.
    const int stopped = key_wait_in_child([] {
        stop_signals_install(stop_restart::interrupt_calls);
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFEXITED(stopped)) << "status " << stopped;
    EXPECT_EQ(WEXITSTATUS(stopped), 0);

    // No descriptor may be polled: the wait fails with EINVAL at once.
    const int failed = key_wait_in_child([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
    });
    ASSERT_TRUE(WIFEXITED(failed)) << "the key wait did not end (status " << failed << ")";
    EXPECT_EQ(WEXITSTATUS(failed), 0);
}

} // namespace
