// What every expansion-unit routine shares.
#include "corelib/keyvalue.h"
#include "corv_platform.h"
#include "ebox_internal.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

namespace corv::ebox {

bool JoinPath(char *szOut, size_t cbOut, const char *szDir, const char *szFile)
{
    int n = snprintf(szOut, cbOut, "%s%s", szDir, szFile);
    // False on snprintf error or truncation. With cbOut 8, "abc" + "defgh" gives n = 8, which is
    // not below 8, so false.
    return n >= 0 && static_cast<size_t>(n) < cbOut;
}

bool ReadInfoKey(const char *szInfoPath, const char *szKey, char *szBuf, int cbBuf)
{
    return WLIBCFileGetKeyValue(szInfoPath, szKey, szBuf, cbBuf, 0) > 0;
}

// With no ErrorProcessGet op it is Normal. A failed query is Failed, and a nonzero flag is Active.
ErrorHandling AskErrorHandling(EBOX_HANDLE *pHandle)
{
    if (pHandle->Ops.ErrorProcessGet == nullptr) {
        return ErrorHandling::Normal;
    }
    int flag = 0;
    if (!pHandle->Ops.ErrorProcessGet(pHandle, &flag)) {
        return ErrorHandling::Failed;
    }
    return flag != 0 ? ErrorHandling::Active : ErrorHandling::Normal;
}

Early ErrorGate(EBOX_HANDLE *pHandle, int failure, int handling, int failureCode, const char *szFile, int line)
{
    // Failed records failureCode (unless 0) and returns failure. Active returns the handling value
    // under kDriverHandling. Normal returns an empty Early so the caller goes on.
    switch (AskErrorHandling(pHandle)) {
    case ErrorHandling::Failed:
        if (failureCode != 0) {
            WLIBCErrSet(failureCode, szFile, line);
        }
        return {Gate::kFailed, failure};
    case ErrorHandling::Active:
        return {Gate::kDriverHandling, handling};
    case ErrorHandling::Normal:
        break;
    }
    return {};
}

Early BeginOperation(EBOX_HANDLE *pHandle, int failure, int handling, int nullCode, int gateCode, const char *szFile,
                     int line)
{
    // A null handle is checked before the gate; nullCode 0 records nothing.
    if (pHandle == nullptr) {
        if (nullCode != 0) {
            WLIBCErrSet(nullCode, szFile, line);
        }
        return {Gate::kFailed, failure};
    }
    return ErrorGate(pHandle, failure, handling, gateCode, szFile, line);
}

void ReportFailure(Report report, int code, const char *szFile, int line, const char *szMessage)
{
    // Code records an error code for the caller. Log writes "file:line message" to syslog at
    // LOG_ERR.
    if (report == Report::Code) {
        WLIBCErrSet(code, szFile, line);
    } else {
        syslog(LOG_ERR, "%s:%d %s", szFile, line, szMessage);
    }
}

HostLock::HostLock(EBOX_HANDLE *pHandle, Report report, const char *szFile, int line)
    : handle_(pHandle), report_(report), file_(szFile), line_(line)
{
    // A handle without a Wait op counts as held.
    held_ = handle_->Ops.Wait == nullptr || handle_->Ops.Wait(handle_);
    if (!held_) {
        ReportFailure(report_, kErrDevice, file_, line_, "Wait fail");
    }
}

HostLock::~HostLock()
{
    // Signals only when Wait succeeded, so a failed Wait is never released.
    if (held_ && handle_->Ops.Signal != nullptr && !handle_->Ops.Signal(handle_)) {
        ReportFailure(report_, kErrDevice, file_, line_, "Signal fail");
    }
}

// Writes press, holds it 5000 µs to switch on or 7 s to switch off, then writes release. If the
// press write fails it returns 0 without releasing.
int PulsePowerButton(EBOX_HANDLE *pHandle, int on, unsigned press, unsigned release)
{
    constexpr useconds_t kPowerOnPress = 5000;
    constexpr unsigned kPowerOffPressSeconds = 7;
    if (!CORVEBoxGpioInfoSet(pHandle, press, 0)) {
        return 0;
    }
    if (on) {
        CORVPlatformUsleep(kPowerOnPress);
    } else {
        CORVPlatformSleep(kPowerOffPressSeconds);
    }
    return CORVEBoxGpioInfoSet(pHandle, release, 0);
}

// Drives the bit low, high, then low with 10 µs between steps, stopping at the first failed write.
int PulseOutputBit(EBOX_HANDLE *pHandle, unsigned current, unsigned bit)
{
    constexpr useconds_t kStep = 10;
    if (!CORVEBoxGpioInfoSet(pHandle, current & ~bit, 0)) {
        return 0;
    }
    CORVPlatformUsleep(kStep);
    if (!CORVEBoxGpioInfoSet(pHandle, current | bit, 0)) {
        return 0;
    }
    CORVPlatformUsleep(kStep);
    return CORVEBoxGpioInfoSet(pHandle, current & ~bit, 0);
}

EBOX_HANDLE *NewHandle()
{
    // calloc zeroes every field, so every Ops pointer starts null. Semid -1 marks no semaphore.
    auto *handle = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
    if (handle != nullptr) {
        handle->Semid = -1;
    }
    return handle;
}

EBOX_HOST_INFO *NewHostInfo()
{
    auto *record = static_cast<EBOX_HOST_INFO *>(calloc(1, sizeof(EBOX_HOST_INFO)));
    if (record != nullptr) {
        record->Handle.Semid = -1;
    }
    return record;
}

// Fails only when a path does not fit. A semaphore failure is only logged and leaves Semid as it
// was.
bool SetHostMembers(EBOX_HANDLE *pHandle, const char *szHostDir, int hostNo)
{
    pHandle->HostNo = hostNo;
    if (!JoinPath(pHandle->GpioPath, sizeof pHandle->GpioPath, szHostDir, kGpioFile) ||
        !JoinPath(pHandle->InfoPath, sizeof pHandle->InfoPath, szHostDir, kInfoFile)) {
        return false;
    }
    int semId = -1;
    if (CORVEBox3xxxSemGet(pHandle, &semId)) {
        pHandle->Semid = semId;
    } else {
        CORV_LOG("init public member Semid fail\n");
    }
    return true;
}

} // namespace corv::ebox
