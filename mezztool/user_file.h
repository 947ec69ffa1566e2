// Files the user names on the command line or in a console command: opened
// for reading without blocking, so that a FIFO or a device node can never
// hold the tool up, and refused unless they are regular files.
#pragma once

enum class user_file { opened, cannot_open, not_regular };

// On `opened`, *fd is a blocking read descriptor of a regular file.  On
// `cannot_open`, errno says why and nothing was printed; on `not_regular`
// the refusal was printed on standard error.
[[nodiscard]] user_file user_file_open(const char *path, int *fd);

// True, with the refusal printed, when `path` opens but is not a regular
// file; for operations that must refuse it before they touch the board.
[[nodiscard]] bool user_file_refused(const char *path);
