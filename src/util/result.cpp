#include "util/result.h"

#include <cstdio>

namespace tessary {

const char* ErrorFamilyName(TKvErrorFamily family) noexcept {
    switch (family) {
        case efAuthenticode:
            return "Authenticode";
        case efCMS:
            return "CMS";
        case efMessageVerifier:
            return "message verification";
        case efTSP:
            return "timestamp";
        case efPKCS7:
            return "PKCS#7";
        case efPKCS8:
            return "PKCS#8";
        case efPKCS12:
            return "PKCS#12";
        case efX509:
            return "X.509";
        case efPEM:
            return "PEM";
        case efEC:
            return "EC";
        case efPKCS11:
            return "PKCS#11";
    }
    return "unknown";
}

std::string TKvError::Text() const {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(Code));
    const std::string which = std::string(ErrorFamilyName(Family)) + " code " + code;
    return Reason.empty() ? which : Reason + " (" + which + ")";
}

}  // namespace tessary
