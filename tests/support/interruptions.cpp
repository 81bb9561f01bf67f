#include "support/interruptions.h"

std::vector<Interruption> eachCommandUpTo(size_t last) {
    std::vector<Interruption> all;
    for (size_t nth = 1; nth <= last; ++nth) {
        all.push_back({nth, false});
        all.push_back({nth, true});
    }
    return all;
}

std::string interruptionName(const testing::TestParamInfo<Interruption>& info) {
    return std::to_string(info.param.nth) + (info.param.afterExecution ? "_answerLost" : "_commandLost");
}
