#include "mezztool/console_commands.h"
#include "mezztool/console.h"
#include "mezztool/mailbox.h"
#include "mezztool/metadata.h"
#include "mezztool/mezz_commands.h"
#include "mezztool/mezz_link.h"
#include "mezztool/xp2_commands.h"

#include <cstdio>

namespace {

int failed(int result) { return result != 0 ? 1 : 0; }

int cmd_erase(const command_args &) { return failed(xp2_cmd_erase()); }

int cmd_fids(const command_args &) { return failed(xp2_cmd_fids()); }

int cmd_file(const command_args &a)
{
    // The name on the mezzanine side is the second argument, else the path exactly as typed.
    if (a.string[1][0] != '\0')
        return mezz_send_file(a.string[0], a.string[1]);
    return mezz_send_file(a.string[0], a.string[0], mezz_file_name::typed_path);
}

int cmd_fread(const command_args &a) { return mezz_cmd_fread(a.number[0]); }

int cmd_fwrite(const command_args &a) { return failed(mezz_cmd_fwrite(a.number[0], a.number[1])); }

int cmd_id(const command_args &) { return mezz_id_report(); }

int cmd_metadata(const command_args &a) { return failed(metadata_dump(a.number[0])); }

int cmd_program(const command_args &a) { return failed(xp2_cmd_program(a.string[0])); }

int cmd_verify(const command_args &a) { return failed(xp2_cmd_verify(a.string[0])); }

int cmd_dump(const command_args &a) { return failed(xp2_cmd_dump(a.string[0])); }

int cmd_power(const command_args &a) { return mezz_cmd_power(a.number[0]); }

int cmd_reset(const command_args &a) { return mezz_cmd_reset(a.number[0]); }

int cmd_system(const command_args &a) { return failed(mezz_send_system(a.string[0])); }

int cmd_params(const command_args &a)
{
    for (int i = 0; i < CONSOLE_ARGS; ++i)
        printf("gNumber[%d] = 0x%08x (%d)\n", i, static_cast<unsigned>(a.number[i]), static_cast<int>(a.number[i]));
    for (int i = 0; i < CONSOLE_ARGS; ++i)
        printf("gString[%d] = \"%s\"\n", i, a.string[i]);
    return 0;
}

int cmd_history(const command_args &)
{
    for (int n = CONSOLE_HISTORY_LINES - 1; n >= 0; --n)
        printf("%d: %s\n", n, console_history[n]);
    return 0;
}

int cmd_quit(const command_args &)
{
    console_quit = 1;
    return 0;
}

int cmd_list(const command_args &a)
{
    printf("Commands available:\n");
    for (size_t i = 0; i < a.table.count; ++i)
        printf("%s\n", a.table.rows[i].name);
    return 0;
}

// Matching and listing order.  "program" and "params" may not be shortened
// below 4 and 6 characters; every other minimum follows from the names.
constexpr command_row kRows[] = {
    {"erase", 0, cmd_erase},     {"fids", 0, cmd_fids},       {"file", 0, cmd_file},      {"fread", 0, cmd_fread},
    {"fwrite", 0, cmd_fwrite},   {"id", 0, cmd_id},           {"metadata", 0, cmd_metadata},
    {"program", 4, cmd_program}, {"power", 0, cmd_power},     {"reset", 0, cmd_reset},    {"system", 0, cmd_system},
    {"xread", 0, cmd_fread},     {"xwrite", 0, cmd_fwrite},   {"params", 6, cmd_params},  {"history", 0, cmd_history},
    {"quit", 0, cmd_quit},       {"?", 0, cmd_list},
    // Added later: kept at the end, so that the rows above list and abbreviate as before.
    {"verify", 0, cmd_verify},   {"dump", 0, cmd_dump},
};

constexpr auto kMinLengths = command_min_lengths(kRows);

} // namespace

const command_table console_commands{kRows, kMinLengths.data(), std::size(kRows)};

int console_execute_line(const char *line) { return console_execute(console_commands, line); }
