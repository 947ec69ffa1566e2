#include "tests/support/sim_fixture.h"

#include "board/mem_map.h"
#include "board/spi.h"

#include <algorithm>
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

std::vector<sim::Event> SimTest::events_since_mark() const
{
    const auto &events = sim::Instrument::current().trace().events();
    return {events.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, events.size())), events.end()};
}

std::vector<std::string> SimTest::trace_since_mark() const
{
    std::vector<std::string> out;
    for (const auto &e : events_since_mark())
        out.push_back(e.device + " " + e.text);
    return out;
}

std::vector<std::string> SimTest::refusals_since_mark() const
{
    std::vector<std::string> out;
    for (const auto &e : events_since_mark())
        if (e.kind == sim::EventKind::Refused)
            out.push_back(e.device + " " + e.text);
    return out;
}

std::vector<sim::Event> SimTest::messages_since_mark(const std::string &device, int mode) const
{
    const std::string route = mode < 0 ? "" : "msg router " + std::to_string(mode) + ":";
    std::vector<sim::Event> out;
    for (const auto &e : events_since_mark())
        if (e.kind == sim::EventKind::Message && e.device == device && e.text.compare(0, route.size(), route) == 0)
            out.push_back(e);
    return out;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    return sim::Trace::hex_bytes(bytes.data(), bytes.size(), bytes.size());
}

bool starts_with(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace testsupport
