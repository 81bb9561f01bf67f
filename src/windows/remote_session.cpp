#include "windows/remote_session.h"

#include "TOOL/base/strings.h"
#include "windows/cached_fact.h"
#include "windows/log_module.h"
#include "windows/process.h"
#include "windows/process_token.h"
#include "windows/session_api.h"

namespace {

// The client's name, cut to fit; empty when the source does not tell it.
ClientName WTS_QuerySessionInformationA(const SessionQuery& source, uint32_t sessionId) {
    Buffer answer;
    if (const DWORD rv = source.ask(sessionId, WTSClientName, answer); rv != ERROR_SUCCESS) {
        logMessage("WTSQuerySessionInformationA error",
                   {logInt("sessionId", sessionId), logInt("info", WTSClientName), logHex("rv", rv)});
    }
    ClientName name;
    name.appendCut(textUpToNul(answer.view()));
    return name;
}

SessionProtocol nativeProtocol(const LogScope& log, const SessionQuery& native, uint32_t sessionId) {
    Buffer answer;
    if (const DWORD error = native.ask(sessionId, WTSClientProtocolType, answer); error != ERROR_SUCCESS) {
        log.message("Native WTSQuerySessionInformationA(WTSClientProtocolType) failed",
                    {logHex("GetLastError()", error)});
        return SessionProtocol::Local;
    }
    if (answer.size() < sizeof(SessionProtocol)) {
        log.message("Native WTSQuerySessionInformationA returned empty value for protocol type");
        return SessionProtocol::Local;
    }
    const auto protocol = static_cast<SessionProtocol>(makeWord(answer[1], answer[0]));
    log.message("Native WTSQuerySessionInformationA returned protocol type", {logInt("protocol", protocol)});
    return protocol;
}

// The session attached to the machine's own screen and keyboard, which Windows tells without a request. Its protocol
// is the console's; a Citrix session may still lie behind it.
bool isConsoleSession(uint32_t sessionId) {
    const DWORD console = WTSGetActiveConsoleSessionId();
    return console != WTS_CURRENT_SESSION && sessionId == console;
}

// A thread that serves a client is asked each time, for it may serve another at the next call. One that serves nobody
// stands for the process, whose token tells the same while it lives.
bool readCallerToken(const LogScope& log, TokenFacts& caller) {
    UniqueHandle token;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, token.put())) {
        caller = readTokenFacts(token.get());
        return true;
    }
    // A thread that serves nobody has no token, whoever asks: only a refusal is worth asking again as the process.
    const bool refused = GetLastError() != ERROR_NO_TOKEN;
    log.message("MakeUniqueReaderName - OpenThreadToken failed with error Trying to open as self");
    if (refused && OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
        caller = readTokenFacts(token.get());
        return true;
    }
    log.message("MakeUniqueReaderName - OpenThreadToken failed with error Trying to open as NON self");
    // A thread that still serves a client opens the process's token as that client, who may be refused it.
    if (refused) {
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
            caller = readTokenFacts(token.get());
            return true;
        }
    } else if (ProcessToken process; knownProcessToken(process)) {
        caller = process.facts;
        return true;
    }
    log.message("MakeUniqueReaderName - OpenProcessToken failed with error");
    return false;
}

uint32_t callerSession(const LogScope& log, const TokenFacts& token) {
    if (token.sessionRead) {
        log.message("Token Session ID", {logInt("dwSessionID", token.session)});
        return token.session;
    }
    log.message("GetTokenInformation failed");
    if (DWORD session = 0; ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        log.message("Process Session ID", {logInt("dwSessionID", session)});
        return session;
    }
    log.message("ProcessIdToSessionId failed. Using Session ID = WTS_CURRENT_SESSION");
    return WTS_CURRENT_SESSION;
}

CallerIdentity identifyCaller(const LogScope& log) {
    TokenFacts token;
    if (!readCallerToken(log, token)) return {};
    if (token.impersonationLevelRead) {
        log.message("Impersonation Detected", {logInt("tokenInfo", token.impersonationLevel)});
    }

    CallerIdentity caller{.sessionId = callerSession(log, token)};
    const SessionProtocol protocol = getSessionProtocol(caller.sessionId, caller.clientName);
    if (protocol == SessionProtocol::Local) {
        log.message("The impersonating caller is local to the system. No name change needed");
        return caller;
    }
    log.message("The impersonating caller is remote to the system. Changing the name",
                {logInt("protocolType", protocol), logString("szClientName", caller.clientName.view())});
    caller.remote = true;
    caller.impersonating = true;
    caller.extendedName = remoteReaderSuffix(caller.sessionId, caller.clientName);
    return caller;
}

}  // namespace

SessionProtocol getSessionProtocol(uint32_t sessionId, ClientName& clientName) {
    const LogScope log(kWindowsLogModule, __func__, {logInt("sessionId", sessionId)});
    clientName.clear();
    if (sessionId == 0) return SessionProtocol::Local;
    const SessionQuery& citrix = citrixSessionQuery();

    if (isConsoleSession(sessionId)) {
        log.message("The console session is local");
    } else if (const SessionProtocol protocol = nativeProtocol(log, nativeSessionQuery(), sessionId);
               protocol != SessionProtocol::Local) {
        clientName = WTS_QuerySessionInformationA(nativeSessionQuery(), sessionId);
        if (!clientName.empty()) {
            log.message("Native API WTSQuerySessionInformationA returned non-empty machine name.");
            return protocol;
        }
        log.message("Native API QuerySessionInformationA returned empty machine name. set protocol to local");
    }
    if (citrix.available()) {
        clientName = WTS_QuerySessionInformationA(citrix, sessionId);
        if (!clientName.empty()) {
            log.message("Citrix API QuerySessionInformationA returned non-empty machine name. set protocol to ICA");
            return SessionProtocol::Ica;
        }
        log.message("Citrix API QuerySessionInformationA returned empty machine name. set protocol to local");
    }
    return SessionProtocol::Local;
}

bool isRemoteSession() {
    static constinit CachedFact<bool> fact;
    return fact.get([] {
        ClientName clientName;
        return getSessionProtocol(getSessionId(), clientName) != SessionProtocol::Local;
    });
}

ClientName getWtsClientName(uint32_t sessionId) {
    const LogScope log(kWindowsLogModule, __func__, {logInt("sessionId", sessionId)});
    if (sessionId == 0) return {};
    ClientName name = WTS_QuerySessionInformationA(chosenSessionQuery(), sessionId);
    name.truncate(name.view().find_last_not_of(' ') + 1);
    log.message("WTSClientName", {logString("machineName", name.view())});
    return name;
}

ReaderSuffix remoteReaderSuffix(uint32_t sessionId, const ClientName& clientName) {
    ReaderSuffix suffix;
    if (strPrintf(suffix, "-0x%.8X-", sessionId)) suffix.appendCut(clientName);
    return suffix;
}

CallerIdentity MakeUniqueReaderName() {
    static constinit std::atomic<bool> expectRemoteCallers = true;
    LogScope log(kWindowsLogModule, __func__);
    CallerIdentity caller;
    if (expectRemoteCallers) {
        caller = identifyCaller(log);
        if (!caller.remote) expectRemoteCallers = false;
    }
    log.add({logString("extendedName", caller.extendedName.view()), logInt("bIsImpersonating", caller.impersonating),
             logInt("*bRemote", caller.remote)});
    log.leave(VXR_OK);
    return caller;
}
