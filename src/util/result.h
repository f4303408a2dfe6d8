// A value or the reason it could not be had: the engine's one way of handing back a failure
// inside a layer, carrying the documented code, the family that numbers it and words.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessary {

// Which block of codes a code belongs to. Two families may number different failures with the
// same value (0x2407 is a file that is no PE image and a CMS hash algorithm that is not known),
// so a code is never shown without its family's words.
enum TKvErrorFamily : int {
    efAuthenticode,
    efCMS,
    efMessageVerifier,
    efTSP,
    efPKCS7,
    efPKCS8,
    efPKCS12,
    efX509,
    efPEM,
    efEC,
    efPKCS11,
    efHTTP,  // no documented codes: THTTPFault
};

struct TKvError {
    int Code = 0;
    TKvErrorFamily Family = efAuthenticode;
    std::string Reason;  // in words, what the code means in this family
};

template <class T>
class TKvResult {
  public:
    TKvResult(T value) : FValue(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    TKvResult(TKvError error) : FValue(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool Ok() const noexcept { return FValue.index() == 0; }
    explicit operator bool() const noexcept { return Ok(); }
    // The code: 0 for a value.
    int Code() const noexcept { return Ok() ? 0 : std::get<1>(FValue).Code; }

    const T& Value() const& { return std::get<0>(FValue); }
    T& Value() & { return std::get<0>(FValue); }
    T&& Value() && { return std::get<0>(std::move(FValue)); }
    const TKvError& Error() const& { return std::get<1>(FValue); }

  private:
    std::variant<T, TKvError> FValue;
};

}  // namespace tessary
