// The identification report of the `id` command and the -i option.
#pragma once

// Board ID, then FPGA revision; 1 when the board-ID device did not
// acknowledge, the register read failed or no FPGA design answers.
[[nodiscard]] int mezz_id_report();
