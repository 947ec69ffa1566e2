#include "mezztool/console_commands.h"
#include "mezztool/file_transfer.h"
#include "mezztool/mailbox.h"
#include "mezztool/metadata.h"
#include "mezztool/mezz_commands.h"
#include "mezztool/mezz_id.h"
#include "mezztool/xp2_commands.h"

#include <cstdint>
#include <cstdio>

namespace {

// What a command's number may be.
struct number_range {
    int64_t min, max;
    const char *what;
};

constexpr number_range kAddress{-0xFFFF, 0xFFFF, "a register address is -0xFFFF to 0xFFFF"};
constexpr number_range kNumber{INT32_MIN, UINT32_MAX, "a number is -2147483648 to 4294967295"};

// Argument i as a number of `range`, kept in 32 bits as the console's numbers
// are.  An empty or missing argument reads as 0 unless `needs` says what the
// command cannot do without.  0 with the number in *value; says why and
// returns 1 for anything else.
[[nodiscard]] int number_argument(const command_args &a, int i, const number_range &range, const char *needs, int32_t *value)
{
    const char *text = a.string[i];
    if (text[0] == '\0') {
        if (needs != nullptr) {
            printf("Missing number: %s\n", needs);
            return 1;
        }
        *value = 0;
        return 0;
    }
    int64_t v = 0;
    if (console_number(text, &v) != 0) {
        printf("Bad number: '%s'\n", text);
        return 1;
    }
    if (v < range.min || v > range.max) {
        printf("Bad number: '%s' (%s)\n", text, range.what);
        return 1;
    }
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return 0;
}

int cmd_erase(const command_args &)
{
    const sspi_selection port;
    return xp2_erase() == 0 ? 0 : 1;
}

int cmd_fids(const command_args &) { return xp2_cmd_fids(); }

int cmd_file(const command_args &a)
{
    // The name on the mezzanine side is the second argument, else the path exactly as typed.
    if (a.string[1][0] != '\0')
        return mezz_send_file(a.string[0], a.string[1]);
    return mezz_send_file(a.string[0], a.string[0], mezz_file_name::typed_path);
}

int cmd_fread(const command_args &a)
{
    int32_t address = 0;
    if (number_argument(a, 0, kAddress, nullptr, &address) != 0)
        return 1;
    return mezz_cmd_fread(address);
}

int cmd_fwrite(const command_args &a)
{
    constexpr char kNeeds[] = "fwrite needs an address and a value";
    int32_t address = 0, value = 0;
    if (number_argument(a, 0, kAddress, kNeeds, &address) != 0 || number_argument(a, 1, kNumber, kNeeds, &value) != 0)
        return 1;
    return mezz_cmd_fwrite(address, value);
}

int cmd_id(const command_args &) { return mezz_id_report(); }

// The first argument as a number of kNumber, handed to `operation`.
int with_number(const command_args &a, const char *needs, int (*operation)(int32_t))
{
    int32_t number = 0;
    if (number_argument(a, 0, kNumber, needs, &number) != 0)
        return 1;
    return operation(number);
}

int cmd_metadata(const command_args &a) { return with_number(a, nullptr, metadata_dump); }

int cmd_program(const command_args &a) { return xp2_cmd_program(a.string[0]); }

int cmd_verify(const command_args &a) { return xp2_cmd_verify(a.string[0]); }

int cmd_dump(const command_args &a) { return xp2_cmd_dump(a.string[0]); }

int cmd_power(const command_args &a) { return with_number(a, "power needs a flag: 1 on, 0 off", mezz_cmd_power); }

int cmd_reset(const command_args &a) { return with_number(a, nullptr, mezz_cmd_reset); }

int cmd_system(const command_args &a) { return mezz_send_system(a.string[0]); }

int cmd_params(const command_args &a)
{
    for (int i = 0; i < CONSOLE_ARGS; ++i)
        printf("gNumber[%d] = 0x%08x (%d)\n", i, static_cast<unsigned>(a.number[i]), static_cast<int>(a.number[i]));
    for (int i = 0; i < CONSOLE_ARGS; ++i)
        printf("gString[%d] = \"%s\"\n", i, a.string[i]);
    return 0;
}

int cmd_history(const command_args &a)
{
    for (int n = CONSOLE_HISTORY_LINES - 1; n >= 0; --n)
        printf("%d: %s\n", n, a.console.history[n]);
    return 0;
}

int cmd_quit(const command_args &a)
{
    a.console.quit = 1;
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
