// mkmetadata DESCRIPTION OUTPUT: writes the 1024-byte metadata capture that
// the description asks for (see metadata_chunk.h for the description).
#include "tools/metadata/metadata_chunk.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DESCRIPTION OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const auto capture = metadata_chunk::build(text.str());
        FILE *out = fopen(argv[2], "wb");
        if (out == nullptr || fwrite(capture.data(), 1, capture.size(), out) != capture.size() || fclose(out) != 0) {
            perror(argv[2]);
            return 1;
        }
    } catch (const metadata_chunk::DescriptionError &e) {
        fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
