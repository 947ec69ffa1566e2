// Presence detection and the mezzanine link: SPI port 1 at 12 MHz with the
// router in mode 5, open for the whole console or one-shot run.
#pragma once

int mezz_present();
int mezz_link_open();
void mezz_link_close();
int mezz_link_is_open();
// Board ID, then FPGA revision; 1 when the board-ID device did not
// acknowledge or the register read failed.
int mezz_id_report();
