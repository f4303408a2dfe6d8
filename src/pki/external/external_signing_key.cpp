#include "pki/external/external_signing_key.h"

#include "crypto/provider/algorithm_constants.h"
#include "crypto/signature_form.h"
#include "pki/x509/issuer_chain.h"
#include "util/command_words.h"
#include "util/text.h"

namespace tessary {

namespace {

std::string HexLine(ByteView bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    text.push_back('\n');
    return text;
}

[[noreturn]] void Fail(const std::string& message) { throw EQoDelegatedSignError(message); }

}  // namespace

ByteArray AskExternalSigner(const std::vector<std::string>& words, std::chrono::milliseconds limit,
                            const TKvDelegatedDigest& digest, const TKvCommandRunner& runCommand) {
    const std::string name = ShaDigestName(digest.DigestAlgorithm);
    if (name.empty()) Fail("the signer command is given no digest it can be told the name of");
    platform::TKvCommandRequest request;
    request.Words = words;
    request.Environment = {{kSignerDigestVariable, name},
                           {kSignerKeyTypeVariable, digest.EC ? "EC" : "RSA"}};
    const std::string line = HexLine(digest.Digest);
    request.Input.assign(line.begin(), line.end());
    request.TimeLimit = limit;
    request.OutputLimit = kMaxSignatureAnswer;
    platform::TKvCommandResult result = runCommand(request);
    const std::string program = "the signer command \"" + words.front() + "\"";
    switch (result.Status) {
        case platform::csExited:
            if (result.ExitCode != 0)
                Fail(program + " failed (exit code " + std::to_string(result.ExitCode) + ")");
            if (result.Output.empty()) Fail(program + " printed no signature");
            return std::move(result.Output);
        case platform::csNotStarted:
            Fail(program + " did not start: " + result.Problem);
        case platform::csTimedOut: {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            Fail(program + " gave no answer within " + std::to_string(seconds) +
                 " seconds and was ended");
        }
        case platform::csKilled:
            Fail(program + " was ended by signal " + std::to_string(result.ExitCode));
        case platform::csTooMuchOutput:
            Fail(program + " printed more than any signature and was ended");
    }
    Fail(program + " ended in an unknown way");
}

TQoExternalSigningKey::TQoExternalSigningKey(TKvDelegatedSigner signer,
                                             std::unique_ptr<TQoX509Certificate> certificate)
    : FSigner(std::move(signer)),
      FOwned(std::move(certificate)),
      FCertificate(FOwned.get()),
      FPublic(SigningPublicKey(*FCertificate)) {}

TQoExternalSigningKey::TQoExternalSigningKey(TKvDelegatedSigner signer,
                                             const TQoX509Certificate& certificate)
    : FSigner(std::move(signer)),
      FCertificate(&certificate),
      FPublic(SigningPublicKey(certificate)) {}

ByteArray TQoExternalSigningKey::Sign(const TKvSignInput& input) const {
    // The signer is always given the digest, whatever the signer of the message could hash.
    const bool ec = FPublic.EC();
    if (FPublic.Empty() || DigestAlgorithmToOID(input.DigestAlgorithm).empty())
        throw EQoCryptoProviderError(ERROR_CP_UNSUPPORTED_OPERATION,
                                     "Unsupported operation: a key held elsewhere only signs");
    const ByteArray answer = FSigner(TKvDelegatedDigest{input.DigestAlgorithm, input.Digest, ec});
    const TKvSignatureShape shape{
        ec, ec ? ECCurveInfo(FPublic.Curve)->OrderBytes : FPublic.Modulus.size()};
    const TKvSignatureForm form = ReadSignatureForm(answer, shape);
    if (!form.Problem.empty()) Fail("the signer's answer is no signature: " + form.Problem);
    if (!SignatureHolds(FPublic, input.DigestAlgorithm, input.Digest, form.Signature))
        Fail(
            "the signer's signature does not verify with the certificate's public key (it was "
            "made by another key, or over another digest)");
    return form.Signature;
}

TQoExternalSigningKey OpenDelegatedKey(const std::string& certificateFile,
                                       TKvDelegatedSigner signer) {
    if (certificateFile.empty())
        Fail("a key held elsewhere needs the signer's certificate: give it with /c");
    TKvCertificateList certificates;
    if (const std::string error = LoadCertificateFile(certificateFile, certificates);
        !error.empty())
        Fail("cannot read the certificate file \"" + certificateFile + "\": " + error);
    if (certificates.empty())
        Fail("the certificate file \"" + certificateFile + "\" holds no certificate");
    std::unique_ptr<TQoX509Certificate> certificate = std::move(certificates.front());
    certificates.erase(certificates.begin());
    if (SigningPublicKey(*certificate).Empty())
        Fail("the certificate in \"" + certificateFile +
             "\" holds neither an RSA key nor an EC key on P-256, P-384 or P-521");
    TQoExternalSigningKey key(std::move(signer), std::move(certificate));
    key.Chain = IssuerChain(key.Certificate(), certificates);
    return key;
}

TQoExternalSigningKey BindDelegatedKey(const TQoX509Certificate& certificate,
                                       TKvDelegatedSigner signer) {
    if (SigningPublicKey(certificate).Empty())
        Fail("the signer's certificate holds neither an RSA key nor an EC key");
    return TQoExternalSigningKey(std::move(signer), certificate);
}

TQoExternalSigningKey OpenExternalSigningKey(const TKvExternalSignerRequest& request) {
    const std::optional<std::vector<std::string>> words = SplitCommandWords(request.Command);
    if (!words)
        Fail(
            "the signer command does not read: give a program and its arguments, with quotes "
            "closed and no line breaks");
    if (request.CertificateFile.empty())
        Fail("a signer command needs the signer's certificate: give it with /c");
    const std::chrono::milliseconds limit = request.TimeLimit;
    return OpenDelegatedKey(request.CertificateFile,
                            [words = *words, limit](const TKvDelegatedDigest& digest) {
                                return AskExternalSigner(words, limit, digest);
                            });
}

}  // namespace tessary
