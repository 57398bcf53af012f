// What the expansion-unit units share inside the library: the model table,
// the information-file reader, the error-handling question every chip
// operation asks first, and the host-semaphore bracket of the setters.
#pragma once

#include "corv_conventions.h"
#include "hwlib/ebox_chip.h"

#include <cstddef>
#include <cstring>

namespace corv::ebox {

inline constexpr const char *kScsiHostDir = "/sys/class/scsi_host/";
inline constexpr const char *kInfoFile = "corv_pm_info";
inline constexpr const char *kGpioFile = "corv_pm_gpio";
inline constexpr const char *kUnknownModel = "Unknown";
inline constexpr const char *kCompanyPrefix = "Corvanta-";
inline constexpr size_t kErrorHandleSize = 256;

// A chip did not do what it was asked (0x2A00); a needed operation slot is
// empty (0x2D00).
inline constexpr int kErrDevice = ERR_CHILD_SIGNALLED;
inline constexpr int kErrNoOperation = ERR_NOT_SUPPORTED;

enum class Family { None, Chip3xxx, Chip9705 };

// The family a chip identifier names: "3726" or "3826" first, then "9705".
Family FamilyOf(const char *szDeviceId);

struct Model {
    const char *key;         // "Unique"
    const char *displayName; // what UniqueGet answers
    Family family;
    int disks; // behind one chip
    int fans;
    bool chainedOps;     // chained units of the model get operations
    bool sampledFans;    // 3xxx: fan faults sampled (else the single-fan test)
    bool button3826;     // 3xxx: power-button and switch-mode operations
    bool redundantPower; // redundant power and buzzer mute on the head
};

// The model of a family with exactly this key, or null.
const Model *ModelByKey(Family family, const char *szKey);
// The model with exactly this display name (either family), or null.
const Model *ModelByDisplayName(const char *szName);
// The display name for a chip's "Unique" within its family.
const char *DisplayNameOf(Family family, const char *szKey);

// "<dir><file>" into a fixed buffer: false when it does not fit.
bool JoinPath(char *szOut, size_t cbOut, const char *szDir, const char *szFile);

// One key of an information file: true when present with a value that fits.
bool ReadInfoKey(const char *szInfoPath, const char *szKey, char *szBuf, int cbBuf);

// The answer of the handle's ErrorProcessGet slot; Normal when it is empty.
enum class ErrorHandling { Failed, Normal, Active };
ErrorHandling AskErrorHandling(EBOX_HANDLE *pHandle);

// What the start of a chip operation decides.
enum class Gate {
    kGoOn,           // the registers may be used
    kFailed,         // a null handle, or the error-handling question failed
    kDriverHandling, // the driver is handling an error: the registers must not be touched
};
struct Early {
    Gate gate = Gate::kGoOn;
    int result = 0; // what the operation returns at once, unless kGoOn
    // True when the operation ends here, with result.
    explicit operator bool() const { return gate != Gate::kGoOn; }
};

// The question every chip operation asks first: go on with the registers,
// or end with failure (recording failureCode unless it is 0) or, while the
// driver handles an error, with handling.
Early ErrorGate(EBOX_HANDLE *pHandle, int failure, int handling, int failureCode, const char *szFile, int line);
#define EBOX_ERROR_GATE(handle, failure, handling, failureCode)                                                  \
    ::corv::ebox::ErrorGate((handle), (failure), (handling), (failureCode), CORV_SOURCE_FILE, __LINE__)

// The start of every chip operation: a null handle gives the failure value
// (recording nullCode unless it is 0), then the error-handling gate.
Early BeginOperation(EBOX_HANDLE *pHandle, int failure, int handling, int nullCode, int gateCode, const char *szFile,
                     int line);
#define EBOX_BEGIN(handle, failure, handling, nullCode, gateCode)                                                \
    ::corv::ebox::BeginOperation((handle), (failure), (handling), (nullCode), (gateCode), CORV_SOURCE_FILE, __LINE__)

// The chip operations' flavours of reporting a failure: the 9705 and 3826
// operations record an error code, the other 3xxx ones log a line.
enum class Report { Code, Log };

// A setter's hold on the host's semaphore, from its first read to its last
// write: Wait when the handle has it, Signal on every way out. A failing
// Signal is reported and leaves the setter's result alone.
class HostLock {
public:
    HostLock(EBOX_HANDLE *pHandle, Report report, const char *szFile, int line);
    ~HostLock();
    HostLock(const HostLock &) = delete;
    HostLock &operator=(const HostLock &) = delete;

    bool Held() const { return held_; }

private:
    EBOX_HANDLE *handle_;
    Report report_;
    const char *file_;
    int line_;
    bool held_ = false;
};

#define EBOX_HOST_LOCK(name, handle, report) ::corv::ebox::HostLock name((handle), (report), CORV_SOURCE_FILE, __LINE__)

// Reports a chip operation's failure in its family's manner.
void ReportFailure(Report report, int code, const char *szFile, int line, const char *szMessage);
#define EBOX_FAIL(report, code, message) ::corv::ebox::ReportFailure((report), (code), CORV_SOURCE_FILE, __LINE__, (message))

// Register reads of the setters' own pre-checks, made inside their bracket
// without taking the non-recursive host semaphore a second time.
int PowerState3xxx(EBOX_HANDLE *pHandle, bool lock);
int PowerState9705(EBOX_HANDLE *pHandle, bool lock);
int PowerButtonDisabled3826(EBOX_HANDLE *pHandle, bool lock);
int PowerButtonDisabled9705(EBOX_HANDLE *pHandle, bool lock);

// Presses the unit's power button: writes press, holds it (briefly to power
// on, 7 s to power off) and writes release. 1 when the release was written.
int PulsePowerButton(EBOX_HANDLE *pHandle, int on, unsigned press, unsigned release);
// A short pulse on one output bit: current with the bit clear, set, clear
// again, 10 µs apart. 1 when all three were written.
int PulseOutputBit(EBOX_HANDLE *pHandle, unsigned current, unsigned bit);

// The fan speed codes 1 to 9 as output bits: the 3xxx word's bits 5 and 10,
// the 9705 register 20's bits 0-1.
struct FanSpeedBits {
    unsigned word3xxx;
    unsigned reg9705;
};
constexpr bool FanSpeedValid(int code)
{
    return code >= 1 && code <= 9;
}
constexpr FanSpeedBits FanSpeedBitsOf(int code)
{
    if (code == 1) {
        return {0x420, 3};
    }
    if (code <= 4) {
        return {0x400, 2};
    }
    if (code == 5) {
        return {0x020, 1};
    }
    return {0, 0};
}

// Exchanges two bits of a value.
constexpr unsigned SwapBits(unsigned value, unsigned a, unsigned b)
{
    unsigned bitA = (value >> a) & 1u;
    unsigned bitB = (value >> b) & 1u;
    if (bitA == bitB) {
        return value;
    }
    return value ^ ((1u << a) | (1u << b));
}

// One semop on the host's semaphore (obtained first when the handle has
// none yet), its failures logged with the caller's source line.
int ChangeHostSemaphore(EBOX_HANDLE *pHandle, short delta, const char *szFile, int line);

// The unit handle's operations.
void FillUnitOps(EBOX_OPS *ops);
// A chip handle's operations by family, position in the chain and model.
void FillChipOps(EBOX_OPS *ops, Family family, bool head, const char *szUnique);

// A zeroed handle whose semaphore is not obtained yet; null without memory.
EBOX_HANDLE *NewHandle();
// A zeroed unit record, its inline handle likewise; null without memory.
EBOX_HOST_INFO *NewHostInfo();
// Host number, file paths and semaphore of a handle being filled: false
// when the paths do not fit. A semaphore not obtained is tried again later.
bool SetHostMembers(EBOX_HANDLE *pHandle, const char *szHostDir, int hostNo);

// The unit handle's operations that do more than forward to the first chip.
int UnitDiskPathGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int UnitMaxDiskGet(EBOX_HANDLE *pHandle);

} // namespace corv::ebox
