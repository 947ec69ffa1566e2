// Arbitrary captures of the metadata area fed to the dump's walk.  The walk
// must stay inside the 1024-byte capture whatever the sizes in it say; the
// sanitizers of the fuzz build catch any read past it.  Inputs shorter than a
// capture leave the rest zero, longer ones are cut.
#include "mezztool/metadata.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The dump prints every field; that output is not what is under test, so
    // it goes to /dev/null while the walk runs.
    static const int quiet = open("/dev/null", O_WRONLY);
    static const int out = dup(STDOUT_FILENO);

    const size_t n = size < METADATA_CAPTURE_SIZE ? size : METADATA_CAPTURE_SIZE;
    memset(metadata_capture, 0, METADATA_CAPTURE_SIZE);
    if (n > 0)
        memcpy(metadata_capture, data, n);
    fflush(stdout);
    dup2(quiet, STDOUT_FILENO);
    metadata_walk();
    fflush(stdout);
    dup2(out, STDOUT_FILENO);
    return 0;
}
