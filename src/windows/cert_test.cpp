#include "windows/cert_test.h"

#include <atomic>

#include "TOOL/base/process_name.h"

bool isCertTestProcess() {
    enum class Answer : uint8_t { Unknown, No, Yes };
    static constinit std::atomic<Answer> answer = Answer::Unknown;
    if (answer == Answer::Unknown) {
        answer = isProcessName("cmck") || isProcessName("cmck_simuse") ? Answer::Yes : Answer::No;
    }
    return answer == Answer::Yes;
}
