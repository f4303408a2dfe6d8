// The key storage provider functions the certificate store's keys are used through, called by
// way of one table so that the Windows test tool can stand in for a provider that the system
// running the tests (Wine) cannot give: it lacks persisted keys (NCryptOpenKey).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// ncrypt.h after windows.h.
#include <ncrypt.h>

namespace tessary::platform {

struct TKvNcryptCalls {
    decltype(&::NCryptOpenStorageProvider) OpenStorageProvider = ::NCryptOpenStorageProvider;
    decltype(&::NCryptOpenKey) OpenKey = ::NCryptOpenKey;
    decltype(&::NCryptSetProperty) SetProperty = ::NCryptSetProperty;
    decltype(&::NCryptSignHash) SignHash = ::NCryptSignHash;
    decltype(&::NCryptFreeObject) FreeObject = ::NCryptFreeObject;
    // Whether a provider name is an installed legacy CSP's (those are opened with
    // CryptAcquireContext); null for the system's own list.
    bool (*IsCsp)(const wchar_t* name) = nullptr;
};

// The table in use: the system's functions unless a test tool replaced them before any key
// was opened (the process's only writer, before any other thread runs).
TKvNcryptCalls& NcryptCalls();

}  // namespace tessary::platform
