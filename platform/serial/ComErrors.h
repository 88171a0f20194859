#pragma once

#include "platform/eventloop/Exception.h"

// Code() of the EComPort errors raised by the port and the port registry.
enum TComErrorCode {
    ceOpen = 1,
    ceSetupComm,
    ceSetCommState,
    ceSetCommTimeouts,
    cePurgeComm,
    ceWriteFile,
    ceReadFile,
    ceRegistry,
};

// The text an error's message starts with.
constexpr const char* ComErrorText(TComErrorCode code) {
    switch (code) {
        case ceOpen:
            return "Unable to open com port";
        case ceSetupComm:
            return "SetupComm function failed";
        case ceSetCommState:
            return "SetCommState function failed";
        case ceSetCommTimeouts:
            return "SetCommTimeouts failed";
        case cePurgeComm:
            return "PurgeComm function failed";
        case ceWriteFile:
            return "WriteFile function failed";
        case ceReadFile:
            return "ReadFile function failed";
        case ceRegistry:
            return "Registry error";
    }
    return "";
}

// osError is the OS error number of the failed call, -1 when there is none.
[[noreturn]] inline void RaiseComError(TComErrorCode code, int osError) {
    throw EComPort(code, ComErrorText(code), osError);
}
