// mezztool run in a real pseudo-terminal: the test types at the master side
// and reads exactly what the program wrote to its terminal.
#pragma once

#include "tests/support/run_program.h"

#include <string>
#include <termios.h>
#include <vector>

namespace testsupport {

class PtySession {
public:
    // Starts the program with the terminal set to `initial` (output
    // post-processing is left to the caller: tests clear OPOST so that the
    // bytes read are the program's own).
    PtySession(const std::string &program, const std::vector<std::string> &args, const StateFolder &state,
               const termios &initial);
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    void type(const std::string &keys);
    // Reads until the output so far ends with `needle`; returns all output read
    // since the last call that returned.  Fails the test on a timeout.
    std::string read_until(const std::string &needle);
    // Reads until the program has exited and its output is drained; fails
    // the test and kills the program on a timeout.
    std::string read_to_end();
    // Hangs up the terminal: the program's reads end.
    void hang_up();
    // Sends the program a signal, as a closed session or a kill would.
    void signal(int signal_number);
    // Exit status after read_to_end (or -1 when killed by a signal).
    int wait();
    // The attributes of the program's terminal, read through the slave side.
    termios attributes() const;

private:
    bool child_exited();
    int master_ = -1;
    int slave_ = -1; // held open by the test so the attributes stay readable
    int pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string pending_;
};

// The attributes a login terminal starts with, except OPOST.
termios cooked_attributes();

} // namespace testsupport
