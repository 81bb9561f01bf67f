#include "PROPERTY/key_memo.h"

#include "TOOL/base/thread_data.h"

PropKeyMemo::PropKeyMemo() {
    ThreadData* thread = getThreadData();
    if (thread != nullptr && thread->propKeyMemo == nullptr) thread->propKeyMemo = this;
}

PropKeyMemo::~PropKeyMemo() {
    ThreadData* thread = tlsGetThreadData();
    if (thread != nullptr && thread->propKeyMemo == this) thread->propKeyMemo = nullptr;
}

PropKeyMemo::Keys* PropKeyMemo::keysOf(std::string_view section) {
    const ThreadData* thread = tlsGetThreadData();
    if (thread == nullptr || thread->propKeyMemo == nullptr) return nullptr;
    auto& sections = thread->propKeyMemo->sections_;
    Keys* keys = std::ranges::find(sections, section, &Keys::section);
    // A new entry lands where the search ended.
    return keys != sections.end() || sections.push({section}) ? keys : nullptr;
}
