#include "cli/sign_file.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "authenticode/authenticode_errors.h"
#include "authenticode/authenticode_signer.h"
#include "authenticode/journaled_update.h"
#include "authenticode/table_update.h"
#include "cli/timestamp_handler.h"
#include "crypto/pkcs11/pkcs11_errors.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/x509/issuer_chain.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr double kExpiryWarningDays = 720.0 / 24.0;

std::string Hex8(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    return text;
}

// Said before the code when a file cannot take a certificate table.
void ReportTooLarge(const std::string& file) {
    platform::WriteConsoleLine("Error : " + file +
                               " is too large to be signed: a signed file must stay below 4 GiB");
}

// "Error : <file> <code>" and exit code 1.
int FailWithCode(const std::string& file, int code) {
    platform::WriteConsoleLine("Error : " + file + " " + Hex8(code));
    return 1;
}

}  // namespace

bool CertificateExpiresSoon(TDateTime now, TDateTime validTo) {
    const TDateTime limit = now + kExpiryWarningDays;
    if (std::floor(limit) == std::floor(validTo)) return false;
    return limit > validTo;
}

void WarnIfCertificateExpiresSoon(const TQoX509Certificate& certificate) {
    if (CertificateExpiresSoon(platform::NowLocal(), certificate.ValidTo()))
        platform::WriteConsoleLine(
            "*************** Your certificate will expire in less than 30 days!");
}

namespace {

// The certificates of the /ac files, self-signed roots left out; false after the error line
// for a file that does not read.
bool LoadAdditionalCertificates(const std::vector<std::string>& files, TKvCertificateList& out) {
    for (const std::string& file : files) {
        TKvCertificateList certificates;
        const std::string error = LoadCertificateFile(file, certificates);
        if (!error.empty()) {
            platform::WriteConsoleLine("Error, cannot read the certificate file \"" + file +
                                       "\": " + error);
            return false;
        }
        for (auto& certificate : certificates)
            if (!certificate->SelfSigned()) out.push_back(std::move(certificate));
    }
    return true;
}

// The PFX's other certificates that read; one that does not is no part of a chain.
TKvCertificateList PfxCertificates(const std::vector<ByteArray>& others) {
    TKvCertificateList pool;
    for (const ByteArray& der : others) {
        auto certificate = std::make_unique<TQoX509Certificate>();
        try {
            certificate->LoadFromBuffer(der);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            continue;
        }
        pool.push_back(std::move(certificate));
    }
    return pool;
}

}  // namespace

int SignOneFile(const std::string& fileToSign, const TKvSigningJob& job) {
    TQoTimestampHandler timestamps(job.TimestampServers);
    if (job.Timestamps) {
        // Each attempt holds a place among the requests in flight; a pause between attempts
        // does not.
        timestamps.SetTransport(
            [gate = job.Timestamps](const std::string& url, ByteView digest, ByteArray& token) {
                const TQoGatePass pass(gate);
                return RequestTimestampOverHttp(url, digest, token);
            });
    }
    TQoAuthenticodeSigner signer;
    signer.SetOnTimestampNeeded(
        [&timestamps](TQoAuthenticodeSigner&, const ByteArray& request, ByteArray& reply,
                      bool& succeeded) { timestamps.RequestTimestamp(request, reply, succeeded); });

    // An old signature is not removed up front: the signer hashes the file as it will be
    // without it and swaps the tables in the final write, so that a failed or interrupted run
    // leaves the file as it was, old signature included.
    signer.SetReplaceExistingSignature(true);
    std::optional<TQoGatePass> hashing(std::in_place, job.Hashing);
    const int opened = signer.OpenFile(fileToSign);
    if (opened != 0) {
        if (opened == AUTHENTICODE_ERROR_FILE_TOO_LARGE)
            ReportTooLarge(fileToSign);
        else if (!signer.RecoveryNote().empty())
            platform::WriteConsoleLine(
                "Error : " + fileToSign +
                " an interrupted signing could not be completed: " + signer.RecoveryNote());
        platform::WriteConsoleLine("Error : " + fileToSign +
                                   " cannot open file for signing. Is it locked? - " +
                                   Hex8(opened));
        signer.CloseFile(false);
        return 1;
    }
    if (!signer.AddAuthenticode(acSHA256)) {
        // The image could not be read whole: an unsigned file must not pass for a signed one.
        signer.CloseFile(false);
        return FailWithCode(fileToSign, AUTHENTICODE_ERROR_IO);
    }
    hashing.reset();
    int signedResult = 0;
    try {
        signedResult = signer.AddSignature(job.Description, job.Url, acSHA256, job.Certificate,
                                           true, true, true);
    } catch (const EQoDelegatedSignError& e) {
        // The file is untouched: nothing is written before the signature is in hand.
        platform::WriteConsoleLine("Error : " + fileToSign + " was not signed: " + e.what());
        signer.CloseFile(false);
        return 1;
    }
    if (signedResult != 0) {
        signer.CloseFile(false);
        return FailWithCode(fileToSign, signedResult);
    }
    if (job.ExtraCertificates)
        for (const auto& extra : *job.ExtraCertificates) signer.AddCertificate(*extra);

    int written = 0;
    platform::TQoInterruptDeferral deferral;
    try {
        written = signer.CloseFile(true);
    } catch (const EQoFileChangedError& e) {
        platform::WriteConsoleLine("Error : " + fileToSign + " changed while it was being signed");
        written = e.ErrorCode();
    } catch (const EQoRestoreFailedError& e) {
        // Never the code of a file left as it was: this one is not.
        platform::WriteConsoleLine("Error : " + fileToSign + " " + e.what() +
                                   "; the next run on this file completes the signing");
        written = e.ErrorCode();
    } catch (const EQoChangedDuringWriteError& e) {
        platform::WriteConsoleLine("Error : " + fileToSign + " " + e.what() +
                                   ": it does not hold the signed file; sign it again");
        written = e.ErrorCode();
    } catch (const EKorvaneError& e) {
        // The journal that could not be written and the write that was undone say why.
        if (dynamic_cast<const EQoJournalError*>(&e) ||
            dynamic_cast<const EQoWriteUndoneError*>(&e))
            platform::WriteConsoleLine("Error : " + fileToSign + " " + e.what());
        written = e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_IO;
        // A file just below the limit whose new table would carry it past 4 GiB.
        if (written == AUTHENTICODE_ERROR_FILE_TOO_LARGE) ReportTooLarge(fileToSign);
    } catch (const platform::EPlatformError&) {
        written = AUTHENTICODE_ERROR_IO;
    }
    // Ctrl+C or a termination request during the write: the run ends with exit code 1 once the
    // write is over, and says first what the file now is.
    deferral.Release([&] {
        platform::WriteConsoleLine(
            "Error : " + fileToSign + " the run was interrupted; " +
            (written == 0 ? std::string("the file is signed")
             : written == AUTHENTICODE_ERROR_RESTORE_FAILED
                 ? std::string("the file is half written, the next run on it completes the signing")
             : written == AUTHENTICODE_ERROR_CHANGED_DURING_WRITE
                 ? std::string("the file is not signed")
                 : std::string("the file is as it was")));
    });
    if (written != 0) {
        signer.CloseFile(false);
        return FailWithCode(fileToSign, written);
    }
    return 0;
}

int WithPfxKey(const std::string& pfxFile, std::string_view password,
               const std::vector<std::string>& additionalCertificates,
               const TKvUseSigningKey& use) {
    // A PFX that cannot be opened raises the platform's error, which the top level reports.
    std::unique_ptr<TQoStream> pfx = platform::OpenFileStream(pfxFile, platform::fmOpenRead);
    TQoX509Certificate certificate;
    std::vector<ByteArray> others;
    if (const int loaded = certificate.LoadFromStreamPFX(*pfx, password, 0, &others); loaded != 0) {
        // A count refused for its size is no question of the password.
        platform::WriteConsoleLine(
            loaded == PKCS12_ERROR_ITERATION_LIMIT
                ? "Error, cannot open PFX file: it asks for more key derivation iterations than "
                  "this tool spends (" +
                      std::to_string(pbeMaxIterationCount) + " per derivation)"
                : std::string("Error, cannot open PFX file (check your password!)"));
        return 1;
    }
    pfx.reset();
    // The PFX's certificates that issue the signer go into the signature, so that a verifier
    // without the intermediates can build the chain; then those of /ac.
    TKvCertificateList extra = IssuerChain(certificate, PfxCertificates(others));
    if (!LoadAdditionalCertificates(additionalCertificates, extra)) return 1;
    return use(certificate, extra);
}

int WithTokenKey(TKvTokenKeyRequest key, const std::vector<std::string>& additionalCertificates,
                 const TKvUseSigningKey& use) {
    // The /ac files are read before the token is touched: a wrong path costs no PIN try.
    TKvCertificateList extra;
    if (!LoadAdditionalCertificates(additionalCertificates, extra)) return 1;
    key.DigestAlgorithm = algSHA256;
    key.OnMessage = [](const std::string& line) { platform::WriteConsoleLine(line); };
    try {
        TQoTokenSigningKey token = OpenTokenSigningKey(key);
        TKvCertificateList chain = std::move(token.Chain);
        for (auto& certificate : extra) chain.push_back(std::move(certificate));
        return use(*token.Certificate, chain);
    } catch (const EQoPkcs11Error& e) {
        // The file was not written: the signer writes only once everything is in hand.
        platform::WriteConsoleLine("Error, " + std::string(e.what()));
        return 1;
    }
}

int WithExternalSigner(const TKvExternalSignerRequest& signer,
                       const std::vector<std::string>& additionalCertificates,
                       const TKvUseSigningKey& use) {
    TKvCertificateList extra;
    if (!LoadAdditionalCertificates(additionalCertificates, extra)) return 1;
    TQoExternalSigningKey key;
    try {
        key = OpenExternalSigningKey(signer);
    } catch (const EQoDelegatedSignError& e) {
        platform::WriteConsoleLine("Error, " + std::string(e.what()));
        return 1;
    }
    TKvCertificateList chain = std::move(key.Chain);
    for (auto& certificate : extra) chain.push_back(std::move(certificate));
    return use(*key.Certificate, chain);
}

namespace {

// The single-file road: the warning, then the file.
TKvUseSigningKey SignTheFile(const std::string& fileToSign, const std::string& description,
                             const std::string& url,
                             const std::vector<std::string>& timestampServers) {
    return [fileToSign, description, url, timestampServers](const TQoX509Certificate& certificate,
                                                            const TKvCertificateList& extra) {
        WarnIfCertificateExpiresSoon(certificate);
        const TKvSigningJob job{&certificate, &extra, description, url, timestampServers};
        return SignOneFile(fileToSign, job);
    };
}

}  // namespace

int SignFile(const std::string& fileToSign, const std::string& pfxFile,
             const std::string& description, const std::string& url, std::string_view password,
             const std::vector<std::string>& timestampServers,
             const std::vector<std::string>& additionalCertificates) {
    return WithPfxKey(pfxFile, password, additionalCertificates,
                      SignTheFile(fileToSign, description, url, timestampServers));
}

int SignFileWithTokenKey(const std::string& fileToSign, TKvTokenKeyRequest key,
                         const std::string& description, const std::string& url,
                         const std::vector<std::string>& timestampServers,
                         const std::vector<std::string>& additionalCertificates) {
    return WithTokenKey(std::move(key), additionalCertificates,
                        SignTheFile(fileToSign, description, url, timestampServers));
}

int SignFileWithExternalSigner(const std::string& fileToSign,
                               const TKvExternalSignerRequest& signer,
                               const std::string& description, const std::string& url,
                               const std::vector<std::string>& timestampServers,
                               const std::vector<std::string>& additionalCertificates) {
    return WithExternalSigner(signer, additionalCertificates,
                              SignTheFile(fileToSign, description, url, timestampServers));
}

}  // namespace tessary
