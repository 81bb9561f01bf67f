// Turns the codes of Windows and of the smart-card service into our own, and keeps the raw code for the thread.
#pragma once

#include "TOOL/base/result.h"

// 0 stays 0, and a code without a counterpart gives VXR_FAILED. Both take a DWORD or a LONG.
VxResult win32ToError(int64_t code);
VxResult scardToError(int64_t code);

// The same maps. A code other than 0 also becomes the thread's last system error.
VxResult recordWin32Error(int64_t code);
VxResult recordScardError(int64_t code);

// Only the system error is read back; the others are kept for whoever reads a crash dump.
enum class LastCode : uint8_t { Detail, SystemError, StatusWord, PinQuality };

void setThreadLastError(LastCode kind, uint32_t code);
void recordPinQualityResult(uint32_t mask);

// The raw code behind the thread's last mapped failure; 0 when there is none.
uint32_t getThreadLastError();
