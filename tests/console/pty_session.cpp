#include "tests/console/pty_session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TEST_EMULATOR
#define TEST_EMULATOR ""
#endif

namespace testsupport {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);

} // namespace

termios cooked_attributes()
{
    termios t{};
    t.c_iflag = ICRNL | IXON | IUTF8;
    t.c_oflag = 0;
    t.c_cflag = CS8 | CREAD | B38400;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1C;
    t.c_cc[VERASE] = 0x7F;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = 0x1A;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

PtySession::PtySession(const std::string &program, const std::vector<std::string> &args, const StateFolder &state,
                       const termios &initial)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        abort();
    const std::string slave_name = ptsname(master_);
    slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0 || tcsetattr(slave_, TCSANOW, &initial) != 0)
        abort();

    const std::string emulator = TEST_EMULATOR;
    std::vector<std::string> argv;
    if (!emulator.empty())
        argv = {emulator, "-0", args.at(0), program};
    argv.insert(argv.end(), args.begin() + (emulator.empty() ? 0 : 1), args.end());
    const std::string file = emulator.empty() ? program : emulator;
    const auto env = state.env();

    pid_ = fork();
    if (pid_ == 0) {
        // Its own session without a controlling terminal, so that a hang-up is
        // an end of input for the program rather than a SIGHUP.
        setsid();
        const int tty = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0)
            _exit(126);
        for (int fd = 0; fd < 3; ++fd)
            dup2(tty, fd);
        close(tty);
        close(master_);
        close(slave_);
        clearenv();
        setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        for (const auto &[k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> cargs;
        for (auto &a : argv)
            cargs.push_back(const_cast<char *>(a.c_str()));
        cargs.push_back(nullptr);
        execv(file.c_str(), cargs.data());
        _exit(127);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

PtySession::~PtySession()
{
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

void PtySession::type(const std::string &keys)
{
    size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << "typing into the terminal";
        done += static_cast<size_t>(n);
    }
}

bool PtySession::child_exited()
{
    if (exited_)
        return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited_;
}

std::string PtySession::read_until(const std::string &needle)
{
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (pending_.size() < needle.size() || pending_.compare(pending_.size() - needle.size(), needle.size(), needle) != 0) {
        if (std::chrono::steady_clock::now() > deadline || master_ < 0) {
            ADD_FAILURE() << "timed out waiting for " << ::testing::PrintToString(needle) << " after "
                          << ::testing::PrintToString(pending_);
            break;
        }
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0)
            pending_.append(buf, static_cast<size_t>(n));
        else if (child_exited())
            break;
    }
    std::string out;
    out.swap(pending_);
    return out;
}

std::string PtySession::read_to_end()
{
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
        if (master_ < 0) {
            while (!child_exited() && std::chrono::steady_clock::now() < deadline)
                usleep(10000);
            break;
        }
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                pending_.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        // Output written before the exit is already in the terminal's buffer.
        if (child_exited()) {
            if (poll(&p, 1, 0) > 0)
                continue;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end; output so far " << ::testing::PrintToString(pending_);
            kill(pid_, SIGKILL); // so that wait() returns
            break;
        }
    }
    std::string out;
    out.swap(pending_);
    return out;
}

void PtySession::hang_up()
{
    close(master_);
    master_ = -1;
}

void PtySession::signal(int signal_number) { kill(pid_, signal_number); }

int PtySession::wait()
{
    if (!exited_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

termios PtySession::attributes() const
{
    termios t{};
    if (tcgetattr(slave_, &t) != 0)
        ADD_FAILURE() << "tcgetattr on the terminal";
    return t;
}

} // namespace testsupport
