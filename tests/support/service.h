// A running companion service for one test. The names of its pipe and mutexes are shared by every process on the
// machine, so it serves under names of this process's own, and the driver's imports are bent towards those.
#pragma once

#include "sim/service/companion_service.h"
#include "support/patch.h"

class TestService : public sim::CompanionService {
public:
    // `driver` is the loaded DLL; without one, the test program with src/ linked into it.
    explicit TestService(HMODULE driver = GetModuleHandleW(nullptr));

private:
    ImportPatch openMutex_;
    ImportPatch createFile_;
    ImportPatch waitNamedPipe_;
};

// What the driver would have to pass to reach the test's service under one of the three real names.
std::string testServiceName(const char* name);

// Wine takes every process for an elevated one, and those have no part in single logon.
class NotElevated {
public:
    explicit NotElevated(HMODULE driver = GetModuleHandleW(nullptr));

private:
    ImportPatch getTokenInformation_;
};

// Wine finds no principal name in any certificate. This reads it with OpenSSL, and cuts it to fit as Windows does.
class PrincipalNames {
public:
    explicit PrincipalNames(HMODULE driver = GetModuleHandleW(nullptr));

private:
    ImportPatch certGetNameString_;
};
