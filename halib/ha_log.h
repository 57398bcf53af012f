// The log line of every unit of the cluster library: the level word, the
// unit's source file and the line, then the message.
#pragma once

#include "corv_conventions.h"
#include "halib/log.h"

#include <cerrno>
#include <cstring>

#define HA_LOG_AT(priority, level, fmt, ...)                                                                   \
    HALog((priority), "[HA-%s] %s:%d: " fmt, (level), CORV_SOURCE_FILE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERROR(fmt, ...) HA_LOG_AT(LOG_ERR, "ERROR", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(fmt, ...) HA_LOG_AT(LOG_WARNING, "WARN", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG_AT(LOG_NOTICE, "NOTICE", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...) HA_LOG_AT(LOG_INFO, "INFO", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(fmt, ...) HA_LOG_AT(LOG_DEBUG, "DEBUG", fmt __VA_OPT__(, ) __VA_ARGS__)
// A refused argument or a failed system call: the system's text for it.
#define HA_ERROR_ERRNO(code) HA_ERROR("%s", std::strerror(code))
