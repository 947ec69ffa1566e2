// Sending a file to the mezzanine CPU through the mailbox: a header with the
// file's size, mode and name, the contents in chunks, then the instruction
// that has the CPU store it.
#pragma once

// Where the name on the mezzanine came from: given as such, or the path as
// the user typed it (a refused name then says how to give one).
enum class mezz_file_name { given, typed_path };

// Sends a regular file under `name`; 0 when the whole file went over, 1 when
// it was refused, could not be read, changed while it was sent, timed out or
// a transfer failed.  A file that changed or could not be read to its end is
// not stored by the CPU (it is never told to).
int mezz_send_file(const char *path, const char *name, mezz_file_name from = mezz_file_name::given);
