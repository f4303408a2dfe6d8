#include "util/errors.h"

#include <gtest/gtest.h>

#include <new>

namespace tessary {
namespace {

TEST(Errors, ConstructorsSetCodesAndMessages) {
    EQoCMSError cms(9249, "Private key not found");
    EXPECT_EQ(cms.ErrorCode(), 9249);
    EXPECT_EQ(cms.SupplErrorCode(), 0);
    EXPECT_STREQ(cms.what(), "Private key not found");

    EKorvaneError withCode("Connection failed", 10061);
    EXPECT_EQ(withCode.ErrorCode(), 10061);
    EXPECT_STREQ(withCode.what(), "Connection failed (error code is 10061)");
    EXPECT_STREQ(EKorvaneError("Plain", 7, false).what(), "Plain");

    EKorvaneError both(1, 2, "m");
    EXPECT_EQ(both.ErrorCode(), 1);
    EXPECT_EQ(both.SupplErrorCode(), 2);

    EQoEncryptionError formatted(5, "Invalid key size [%d bits]", 56);
    EXPECT_STREQ(formatted.what(), "Invalid key size [56 bits]");
    EKorvaneError mixed(3, 4, "%s failed with %d", std::string("open"), 12);
    EXPECT_STREQ(mixed.what(), "open failed with 12");
    EXPECT_EQ(mixed.SupplErrorCode(), 4);
    EXPECT_STREQ(EKorvaneError(1, "%d.%d.%d.%d", 1, 2, 3, 4).what(), "1.2.3.4");
}

TEST(Errors, FilterLetsFatalErrorsPassAndLibraryErrorsBecomeCodes) {
    const auto& filter = ExceptionFilter();
    EXPECT_TRUE(filter.HandleException(std::bad_alloc()));
    EXPECT_TRUE(filter.HandleException(EQoNonCatchableError("fatal")));
    EXPECT_FALSE(filter.HandleException(EQoCMSError(1, "x")));
    EXPECT_FALSE(filter.HandleException(EQoASN1ReadError(1, "x")));
    EXPECT_TRUE(TQoCustomExceptionHandler().HandleException(EQoCMSError(1, "x")));
}

TEST(Errors, CatchToCodeTurnsOnlyCatchableErrorsIntoCodes) {
    EXPECT_EQ(CatchToCode(0x2401, [] { throw EQoCMSError(5, "x"); }), 0x2401);
    EXPECT_EQ(CatchToCode(0x2401, [] { return 7; }), 7);
    EXPECT_EQ(CatchToCode(0x2401, [] {}), 0);
    EXPECT_THROW(CatchToCode(0x2401, [] { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_THROW(CatchToCode(0x2401, [] { throw 42; }), int);
}

}  // namespace
}  // namespace tessary
