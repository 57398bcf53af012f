// Expansion units on the simulated board: chip and unit handles over SCSI
// hosts laid by the test.
#pragma once

#include "appliance.h"
#include "hwlib.h"
#include "simulated_appliance.h"
#include "simulated_board.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/sem.h>

namespace ebox_test {

struct HandleFree {
    void operator()(EBOX_HANDLE *handle) const { CORVEBoxHandleFree(handle); }
};
using HandlePtr = std::unique_ptr<EBOX_HANDLE, HandleFree>;

struct HostInfoFree {
    void operator()(EBOX_HOST_INFO *list) const { CORVEBoxHostInfoFree(list); }
};
using HostInfoPtr = std::unique_ptr<EBOX_HOST_INFO, HostInfoFree>;

inline std::string HostDir(int host)
{
    return "/sys/class/scsi_host/host" + std::to_string(host) + "/";
}

inline HandlePtr NewHandle()
{
    auto *handle = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
    handle->Semid = -1;
    return HandlePtr(handle);
}

// The chip handle of a host, or null when the library refuses it.
inline HandlePtr ChipHandle(int host)
{
    HandlePtr handle = NewHandle();
    if (!CORVEBoxHandleGet(HostDir(host).c_str(), handle.get(), host)) {
        return nullptr;
    }
    return handle;
}

// A head's unit handle with its own chip filled in.
inline HandlePtr UnitHandle(int host)
{
    HandlePtr unit = NewHandle();
    if (!CORVEBoxUnitHandleGet(HostDir(host).c_str(), unit.get(), host) ||
        !CORVEBoxHandleGet(HostDir(host).c_str(), unit->Next, host)) {
        return nullptr;
    }
    return unit;
}

class ExpansionUnitTest : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::LayOutPlatformDriver(1);
        // The hosts' semaphore sets outlive a test inside one sandbox.
        for (int host = 0; host < 32; ++host) {
            int id = semget(EBOX_SEM_KEY_BASE + host, 1, 0);
            if (id >= 0) {
                semctl(id, 0, IPC_RMID);
            }
        }
    }
};

} // namespace ebox_test
