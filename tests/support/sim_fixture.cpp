#include "tests/support/sim_fixture.h"

#include "board/mem_map.h"
#include "board/spi.h"

#include <cstdlib>
#include <unistd.h>

namespace testsupport {

void SimTest::TearDown()
{
    for (const auto &f : temp_files_)
        unlink(f.c_str());
    for (int port = 0; port < SPI_PORT_COUNT; ++port)
        spi_close(port);
    if (mapped_)
        unmap_windows();
    sim::Instrument::install(nullptr);
}

void SimTest::use_board(const std::string &board_txt)
{
    sim::Instrument::install(std::make_unique<sim::Instrument>(
        sim::BoardDescription::parse(board_txt, "board.txt"), sim::StateDir()));
    mark_ = 0;
}

void SimTest::map_windows()
{
    mem_map_open(MEM_WINDOW_CPU_L4);
    mem_map_open(MEM_WINDOW_XILINX);
    mapped_ = true;
}

void SimTest::unmap_windows()
{
    mem_map_close(MEM_WINDOW_XILINX);
    mem_map_close(MEM_WINDOW_CPU_L4);
    mapped_ = false;
}

std::string SimTest::temp_file(const std::string &contents)
{
    char name[] = "/tmp/simtest-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    temp_files_.push_back(name);
    return name;
}

std::vector<std::string> SimTest::trace_since_mark() const
{
    std::vector<std::string> out;
    const auto &lines = sim::Instrument::current().trace().lines();
    for (size_t i = mark_; i < lines.size(); ++i) {
        const auto &l = lines[i];
        const auto first = l.find_first_not_of(' ');
        const auto space = l.find(' ', first);
        out.push_back(l.substr(space + 1));
    }
    return out;
}

} // namespace testsupport
