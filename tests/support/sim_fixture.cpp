#include "tests/support/sim_fixture.h"

#include "board/mem_map.h"
#include "board/spi.h"

namespace testsupport {

void SimTest::TearDown()
{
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
