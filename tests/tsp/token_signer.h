// Timestamp tokens made anew around a TSTInfo, for tokens that no honest TSA would make: signed
// by any certificate and key with the engine's own CMS signer, which (unlike openssl cms)
// writes the ESS signing-certificate attribute that verifiers of tokens look for.
#pragma once

#include <string>

#include "cms/cms_message.h"
#include "cms/cms_signature.h"
#include "cms/tst_info.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace tessary::test {

// Who signs: a PEM certificate and its PEM key, and a PEM file of certificates to carry too.
struct TokenSigner {
    std::string Certificate;
    std::string Key;
    std::string Chain;  // one certificate, or none
    // How the signature is made: the digest over content and signed attributes, and which
    // attributes and certificates go in.
    int32_t Digest = algSHA256;
    TKvCMSSigningOptions Options = kDefaultCMSSigningOptions;
};

inline ByteArray SignTSTInfo(const TempDir& dir, ByteView tstInfo, const TokenSigner& by) {
    const std::string der = dir / "signer.der", p8 = dir / "signer.p8", chain = dir / "chain.der";
    RunOk("OPENSSL_CONF=/dev/null openssl x509 -in " + ShellQuote(by.Certificate) +
          " -outform DER -out " + ShellQuote(der));
    RunOk("OPENSSL_CONF=/dev/null openssl pkcs8 -topk8 -nocrypt -in " + ShellQuote(by.Key) +
          " -outform DER -out " + ShellQuote(p8));
    TQoX509Certificate certificate;
    certificate.LoadFromBuffer(ReadFile(der));
    certificate.LoadKeyFromBuffer(ReadFile(p8).data(), static_cast<int32_t>(ReadFile(p8).size()));
    TQoMemoryCertStorage extra;
    TQoX509Certificate chainCertificate;
    if (!by.Chain.empty()) {
        RunOk("OPENSSL_CONF=/dev/null openssl x509 -in " + ShellQuote(by.Chain) +
              " -outform DER -out " + ShellQuote(chain));
        chainCertificate.LoadFromBuffer(ReadFile(chain));
        extra.Add(&chainCertificate, false);
    }
    TQoSignedCMSMessage message;
    message.CreateNew(tstInfo);
    message.SetUseUndefSize(false);
    message.SetContentType(OID_TSTINFO);
    message.SetContentVersion(3);
    TQoCMSSignature& signature = *message.GetSignature(message.AddSignature());
    signature.SetDigestAlgorithm(by.Digest);
    signature.SetSigningOptions(by.Options);
    signature.SetContentType(OID_TSTINFO);
    signature.SetSigningTime(platform::NowUtc());
    signature.Sign(certificate, &extra);
    return message.SaveToBytes();
}

}  // namespace tessary::test
