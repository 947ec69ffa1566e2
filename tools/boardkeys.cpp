// boardkeys: prints the board-description keys of the simulated instrument,
// as a Markdown table (the README's), from the device models' declarations.
#include "sim/instrument.h"

#include <cstdio>

int main()
{
    const std::string table = sim::Instrument::key_table();
    return fwrite(table.data(), 1, table.size(), stdout) == table.size() && fflush(stdout) == 0 ? 0 : 1;
}
