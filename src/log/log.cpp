#include "log/log.h"

#include "log/log_table.h"

namespace {

void logMessageAt(int32_t level, const char* text, LogItems items) {
    if (level < traceGetLevel()) return;
    traceItems(items);
    traceMessage(text);
}

}  // namespace

LogScope::LogScope(const char* module, const char* function, LogItems arguments, LogLayer layer, int32_t level) {
    if (level < traceGetLevel()) return;
    handle_ = traceEnterAt(module, function, layer);
    if (handle_ == 0) return;
    traceItems(arguments);
    traceEnterEnd(handle_);
}

LogScope::~LogScope() {
    leave(VXR_OK);
}

void LogScope::add(LogItems items) const {
    if (handle_ != 0) traceItems(items);
}

void LogScope::addStruct(const char* name, LogItems fields) const {
    if (handle_ != 0) traceStruct(name, fields);
}

void LogScope::message(const char* text, LogItems items) const {
    if (handle_ != 0) logMessageAt(kLogLevelNormal, text, items);
}

// Needs no open record: a trace that is limited to errors has none.
void LogScope::error(const char* text, LogItems items) const {
    logMessageAt(kLogLevelError, text, items);
}

VxResult LogScope::leave(VxResult result) {
    if (handle_ != 0) traceLeave(std::exchange(handle_, 0), result);
    return result;
}

void logMessage(const char* text, LogItems items) {
    logMessageAt(kLogLevelNormal, text, items);
}

int32_t logGetLevel() {
    return traceGetLevel();
}

bool logEnableThread(bool enabled) {
    return traceSetThreadEnabled(enabled);
}
