// Runs a built program as a user would: arguments, environment, standard
// input; captures standard output, standard error and how it ended.  In the
// cross builds the program runs under the emulator CMake was given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <sys/types.h>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 when killed by a signal
    int signal = 0;  // the signal that ended it, if any
    bool timed_out = false; // killed at the time limit
};

// Called whenever standard output grew, with the program's process and all
// its output so far (to signal it at a chosen point of its run).
using OutputWatch = std::function<void(pid_t, const std::string &)>;

// What the run may do beyond what the test's own process may.
struct RunLimits {
    // Largest file the program may write (RLIMIT_FSIZE, with SIGXFSZ ignored:
    // a write beyond fails as on a full disk); 0: no limit.
    uint64_t file_size = 0;
    // When the test runs as root: run as nobody, so permissions bind.
    bool unprivileged = false;
    // A run still going after this many seconds is killed (SIGKILL); 0: no limit.
    unsigned seconds = 0;
};

// argv[0] is the name the program sees; `path` is the file to run.
RunResult run_program(const std::string &path, const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env = {}, const std::string &input = "",
                      const OutputWatch &watch = {}, const RunLimits &limits = {});

// The banner's build stamp varies with every build: "Compiled on <date> at <time>".
std::string normalize_build_stamp(const std::string &text);

// A fresh state folder for the simulated instrument, removed afterwards.
class StateFolder {
public:
    explicit StateFolder(const std::string &board_txt = "");
    ~StateFolder();
    StateFolder(const StateFolder &) = delete;
    StateFolder &operator=(const StateFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string trace_path() const { return path_ + "/trace.txt"; }
    // SIM_STATE and SIM_TRACE pointing here.
    std::map<std::string, std::string> env() const;
    // The trace lines without their time stamps.
    std::vector<std::string> trace() const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Creates the sub-folders `name` goes through.
    void write(const std::string &name, const std::string &contents) const;

private:
    std::string path_;
};

// Lines of `lines` that contain `needle`, in order.
std::vector<std::string> grep(const std::vector<std::string> &lines, const std::string &needle);

// A program's trace reaches a test only as the file's text: the bytes sent by
// each SPI message of the lines (from StateFolder::trace()) that begin with
// `prefix` ("spidev2.0 msg router 5:"), as "48 f0 ff 07 00 00 00".  The one
// place that reads the message line's form.
std::vector<std::string> sent_in(const std::vector<std::string> &lines, const std::string &prefix);

} // namespace testsupport
