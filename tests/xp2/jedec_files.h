// JEDEC files for the tests: written by the generator tool into a temporary
// folder, or from text; the vendor's own files when the shared folder is there.
#pragma once

#include "tests/support/run_program.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xp2test {

struct Generated {
    std::string path;
    std::string packed; // the rows as the reader should pack them
    uint32_t crc = 0;   // CRC-32 of those rows, computed by the generator
};

// Runs the generator with `args` (plus -o, --packed, --crc) into `dir`.
Generated generate(const testsupport::StateFolder &dir, const std::string &name, const std::vector<std::string> &args);

std::string write_text(const testsupport::StateFolder &dir, const std::string &name, const std::string &text);
std::string read_all(const std::string &path);

// What `fn` printed on standard output.
std::string stdout_of(const std::function<void()> &fn);

// The vendor's files; "" when the folder is absent (a failure as well under
// CI=true), and a failure when the folder is there but the file is missing
// or unreadable.
std::string vendor_file(const std::string &name);

std::string hex32(uint32_t v);

// What a successful `program` prints for an LFXP2-5E file whose CRC is `crc`,
// on a part whose old usercode is 0.
std::string program_transcript(uint32_t crc);

} // namespace xp2test
