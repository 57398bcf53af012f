// The ATA registers of the disk commands, shared by the three interfaces that
// carry ATA commands.
#pragma once

#include "hwlib/smartctl.h"

#include <cstdint>

namespace corv::disk {

constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kAtaIdentify = 0xEC;
constexpr uint8_t kAtaIdentifyPacket = 0xA1;
constexpr size_t kSectorBytes = 512;

struct AtaCommand {
    uint8_t command;
    uint8_t sectorNumber; // LBA low
    uint8_t feature;
    uint8_t sectorCount;
    bool dataIn;          // 512 bytes come back
};

// The registers of an ATA command code (0-8 and 26 but the probe); false
// for the others. IDLE takes its count from the caller.
inline bool AtaCommandFor(int code, AtaCommand *pCommand)
{
    switch (code) {
    case DISK_CMD_SMART_ENABLE:
        *pCommand = {kAtaSmart, 1, 0xD8, 0, false};
        return true;
    case DISK_CMD_SMART_READ_VALUES:
        *pCommand = {kAtaSmart, 0, 0xD0, 1, true};
        return true;
    case DISK_CMD_SMART_READ_THRESHOLDS:
        *pCommand = {kAtaSmart, 1, 0xD1, 1, true};
        return true;
    case DISK_CMD_SMART_READ_SELFTEST_LOG:
        *pCommand = {kAtaSmart, 6, 0xD5, 1, true};
        return true;
    case DISK_CMD_CHECK_POWER_MODE:
        *pCommand = {0xE5, 0, 0, 0, false};
        return true;
    case DISK_CMD_IDLE:
        *pCommand = {0xE3, 0, 0, 0, false};
        return true;
    case DISK_CMD_STANDBY_IMMEDIATE:
        *pCommand = {0xE0, 0, 0, 0, false};
        return true;
    case DISK_CMD_IDENTIFY:
        *pCommand = {kAtaIdentify, 0, 0, 1, true};
        return true;
    case DISK_CMD_IDENTIFY_PACKET:
        *pCommand = {kAtaIdentifyPacket, 0, 0, 1, true};
        return true;
    case DISK_CMD_SMART_READ_LOG_DIRECTORY:
        *pCommand = {kAtaSmart, 0, 0xD5, 1, true};
        return true;
    default:
        return false;
    }
}

} // namespace corv::disk
