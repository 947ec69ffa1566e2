// srecgen: writes an S-record file on standard output, for tests and samples.
//
//   srecgen [options] BLOCK...
//   BLOCK   ADDR:HEXBYTES      the bytes given (e.g. 0x8000:82008080)
//           ADDR+SIZE[@SEED]   SIZE bytes of deterministic filler
//           ADDR=TEXT          the characters of TEXT
//   --header TEXT      S0 header record          --record-bytes N   data bytes per S1 record (32)
//   --crlf             CR LF line ends           --lower            lower-case hex digits
//   --bad-checksum K   S1 record K (from 0) with a wrong checksum
//   --blank-lines      a blank line after every record
//   --text LINE        a line of text after the header (repeatable)
//   --no-end           no S9 end record
//   --ihex             Intel HEX data records and end record instead
#include "tools/srecgen/records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr, "srecgen: %s\nusage: srecgen [--header TEXT] [--record-bytes N] [--crlf] [--lower] "
                    "[--bad-checksum K] [--blank-lines] [--text LINE] [--no-end] [--ihex] BLOCK...\n"
                    "  BLOCK: ADDR:HEXBYTES | ADDR+SIZE[@SEED] | ADDR=TEXT\n",
            why);
    exit(2);
}

uint32_t number(const std::string &text)
{
    char *end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0')
        usage(("not a number: " + text).c_str());
    return static_cast<uint32_t>(v);
}

srecgen::Block block(const std::string &arg)
{
    const size_t at = arg.find_first_of(":+=");
    if (at == std::string::npos)
        usage(("not a block: " + arg).c_str());
    srecgen::Block b{number(arg.substr(0, at)), {}};
    const std::string rest = arg.substr(at + 1);
    if (arg[at] == '=') {
        b.data.assign(rest.begin(), rest.end());
    } else if (arg[at] == '+') {
        const size_t seed_at = rest.find('@');
        const uint32_t seed = seed_at == std::string::npos ? 1 : number(rest.substr(seed_at + 1));
        b.data = srecgen::pattern(b.address, number(rest.substr(0, seed_at)), seed);
    } else {
        if (rest.size() % 2 != 0)
            usage(("odd number of hex digits: " + arg).c_str());
        for (size_t i = 0; i < rest.size(); i += 2)
            b.data.push_back(static_cast<uint8_t>(number("0x" + rest.substr(i, 2))));
    }
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    srecgen::Options options;
    std::vector<srecgen::Block> blocks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--header")
            options.header = value();
        else if (a == "--record-bytes")
            options.record_bytes = static_cast<int>(number(value()));
        else if (a == "--crlf")
            options.crlf = true;
        else if (a == "--lower")
            options.lower = true;
        else if (a == "--bad-checksum")
            options.bad_checksum = static_cast<int>(number(value()));
        else if (a == "--blank-lines")
            options.blank_lines = true;
        else if (a == "--text")
            options.text_lines.push_back(value());
        else if (a == "--no-end")
            options.end = false;
        else if (a == "--ihex")
            options.ihex = true;
        else if (a.rfind("--", 0) == 0)
            usage(("unknown option " + a).c_str());
        else
            blocks.push_back(block(a));
    }
    if (blocks.empty())
        usage("no block given");
    fputs(srecgen::generate(blocks, options).c_str(), stdout);
    return 0;
}
