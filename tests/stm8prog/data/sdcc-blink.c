/* A small program for the slot cards' 32 KB STM8: toggles PD0.  Its two
 * outputs are the test files beside it, as Debian's sdcc 4.2.0 writes them:
 *   sdcc -mstm8 --std-c99 sdcc-blink.c -o sdcc-blink.ihx
 *   sdcc -mstm8 --out-fmt-s19 sdcc-blink.c -o sdcc-blink.s19
 * The S19 file puts three-byte addresses into S1 records. */
#include <stdint.h>
#define PD_ODR (*(volatile uint8_t *)0x500F)
#define PD_DDR (*(volatile uint8_t *)0x5011)
#define PD_CR1 (*(volatile uint8_t *)0x5012)
static const char banner[] = "slot card test image";
volatile uint8_t sink;
void main(void)
{
    uint16_t i;
    PD_DDR |= 1;
    PD_CR1 |= 1;
    for (;;) {
        PD_ODR ^= 1;
        for (i = 0; i < 60000; ++i)
            sink = banner[i % sizeof banner];
    }
}
