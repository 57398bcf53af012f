// The records and request numbers of the board's platform driver
// "/dev/corvbios", as its kernel defines them. The request numbers are
// literal: they encode the record sizes of the appliance's kernel.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The node every request below is made on.
#define CORV_BIOS_DEVICE "/dev/corvbios"

// Reads one 32-bit value: 0 or 3 when the board has no expansion-unit ports.
#define CORV_BIOS_REQ_EUNIT_SUPPORT 0x80044B29u
// Programs the automatic power-on schedule (times in UTC).
#define CORV_BIOS_REQ_POWERON_SCHEDULE 0xC1344B13u
// Hands one control code (and an optional text) to the microcontroller.
#define CORV_BIOS_REQ_EXTERNAL_CONTROL 0xC0884B01u
// Reads the board's clock.
#define CORV_BIOS_REQ_CURRENT_TIME 0xC0074B05u

#define AUTO_POWERON_MAX_ENTRIES 100
#define EXTERNAL_CONTROL_TEXT_SIZE 128

// One power-on time: bit d of the mask is weekday d (0 Sunday .. 6).
typedef struct {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
} AUTO_POWERON_ENTRY;

typedef struct {
    int32_t count;
    int32_t enabled;
    AUTO_POWERON_ENTRY entries[AUTO_POWERON_MAX_ENTRIES];
} AUTO_POWERON_SCHEDULE;

typedef struct {
    int32_t code;
    int32_t length;
    char text[EXTERNAL_CONTROL_TEXT_SIZE];
} EXTERNAL_CONTROL;

// The board clock as the driver reports it; the system reads the first
// three bytes only.
typedef struct {
    uint8_t seconds;
    uint8_t minutes;
    uint8_t hours;
    uint8_t reserved[4];
} CORV_BIOS_TIME;

#ifdef __cplusplus
}
static_assert(sizeof(AUTO_POWERON_ENTRY) == 3, "a schedule entry is 3 bytes");
static_assert(sizeof(AUTO_POWERON_SCHEDULE) == 308, "request 0xC1344B13 carries 308 bytes");
static_assert(sizeof(EXTERNAL_CONTROL) == 136, "request 0xC0884B01 carries 136 bytes");
static_assert(sizeof(CORV_BIOS_TIME) == 7, "request 0xC0074B05 carries 7 bytes");
#endif
