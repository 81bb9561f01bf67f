// Settings are read by name, whatever its case. A thread's override wins over the process's, that over the registry,
// and the registry over the default. Every setting is a row in PROPERTY/catalogue.cpp.
#pragma once

#include <optional>

#include "TOOL/base/buffer.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/thread_data.h"

inline constexpr size_t PROP_STRING_MAX = 512;
using PropString = FixedString<PROP_STRING_MAX>;  // UTF-8

// Process attach, unload, and thread detach.
void prop_Init();
void prop_Final();
void propThreadDetach(ThreadData& thread);

// A read that fails leaves its output as it was: VXR_UNKNOWN_SETTING, VXR_WRONG_TYPE, or for a setting without a
// default VXR_NOT_FOUND or the registry's last failure.
VxResult vxPropGetInt(std::string_view name, uint32_t& value);
VxResult vxPropGetStr(std::string_view name, PropString& value);
VxResult vxPropGetBinary(std::string_view name, Buffer& value);

// A text that must be wiped after use, such as a PIN. It has no terminator.
VxResult vxPropGetStr(std::string_view name, Buffer& value);

uint32_t propGetIntOrZero(std::string_view name);

inline bool propIsOn(std::string_view name) {
    return propGetIntOrZero(name) != 0;
}

// VXR_OK when the setting has a value of its own: an override, or one in the registry.
VxResult vxPropCheckNoDefault(std::string_view name);

// Override an integer for the process, or for the calling thread. VXR_ACCESS_DENIED when a policy sets it.
VxResult vxPropSetInt(std::string_view name, uint32_t value);
VxResult vxPropSetThreadInt(std::string_view name, uint32_t value);

// Overrides an integer for the calling thread, and puts back what was there before at the end of the scope. The name
// must be a literal.
class [[nodiscard]] ScopedSetting : Pinned {
public:
    ScopedSetting(std::string_view name, uint32_t value);
    ~ScopedSetting();

    // What vxPropSetThreadInt answered.
    VxResult result() const { return result_; }

private:
    std::string_view name_;
    std::optional<uint32_t> previous_;
    VxResult result_;
};
