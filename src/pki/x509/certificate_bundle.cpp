#include "pki/x509/certificate_bundle.h"

#include <optional>
#include <string_view>

#include "asn1/der_reader.h"
#include "pki/pkcs7/pkcs7_content.h"
#include "pki/x509/pem_envelope.h"
#include "platform/platform.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";

// Adds the certificate encoded in der; false when it does not read.
bool AddCertificate(ByteView der, TKvCertificateList& certificates) {
    auto certificate = ParseCertificate(der);
    if (!certificate) return false;
    certificates.push_back(std::move(certificate));
    return true;
}

// The certificates of a SignedData ContentInfo (its [0] IMPLICIT certificate set), each as it
// stands in the file; other choices of that set (attribute certificates and the like) are
// passed over. The wrapper may be BER; each certificate is then read as DER.
std::string ReadSignedData(TQoDerReader info, TKvCertificateList& certificates) {
    std::optional<TQoDerReader> content;
    if (SameBytes(info.ReadOid(), OidPKCS7SignedData()))
        content = info.ReadOptionalConstructed(TKvAsn1Tag::ContextConstructed(0));
    if (!content || !content->PeekIs(asn1tag::Sequence))
        return "the PKCS#7 data is not a SignedData";
    TQoDerReader signedData = content->ReadConstructed(asn1tag::Sequence);
    while (!signedData.AtEnd()) {
        const TKvAsn1Element field = signedData.Next();
        if (!field.Is(TKvAsn1Tag::ContextConstructed(0))) continue;
        TQoDerReader set = signedData.Children(field);
        for (int j = 0; !set.AtEnd(); ++j) {
            const TKvAsn1Element item = set.Next();
            if (!item.Is(asn1tag::Sequence)) continue;
            if (certificates.size() >= kCertificateFileMaxCount)
                return "the file holds more than " + std::to_string(kCertificateFileMaxCount) +
                       " certificates";
            if (!AddCertificate(item.Raw, certificates))
                return "certificate " + std::to_string(j + 1) + " of the PKCS#7 data does not read";
        }
        return certificates.empty() ? "the PKCS#7 data carries no certificate" : "";
    }
    return "the PKCS#7 data carries no certificate";
}

// One DER element: a certificate, or a PKCS#7 ContentInfo (what follows it is not read).
std::string ReadDer(ByteView der, TKvCertificateList& certificates) {
    try {
        TQoDerReader input(der, arBER);
        if (!input.PeekIs(asn1tag::Sequence))
            return "the data is neither PEM text nor a DER certificate";
        TQoDerReader outer = input.ReadConstructed(asn1tag::Sequence);
        if (outer.PeekIs(asn1tag::Oid)) return ReadSignedData(outer, certificates);
    } catch (const EQoASN1Error&) {
        return "the data is neither PEM text nor a DER certificate";
    }
    if (certificates.size() >= kCertificateFileMaxCount)
        return "the file holds more than " + std::to_string(kCertificateFileMaxCount) +
               " certificates";
    return AddCertificate(der, certificates) ? "" : "the certificate does not read";
}

std::string ReadPem(std::string_view text, TKvCertificateList& certificates) {
    bool sawBlock = false;
    for (size_t at = text.find(kBegin); at != std::string_view::npos;
         at = text.find(kBegin, at + kBegin.size())) {
        ByteArray der;
        std::string label;
        const std::string_view rest = text.substr(at);
        const int decoded = PEMDecode(
            ByteView(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()), der, label);
        if (decoded != 0) return "a PEM block does not read";
        sawBlock = true;
        if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" ||
            label == "TRUSTED CERTIFICATE") {
            if (certificates.size() >= kCertificateFileMaxCount)
                return "the file holds more than " + std::to_string(kCertificateFileMaxCount) +
                       " certificates";
            if (!AddCertificate(der, certificates))
                return "certificate " + std::to_string(certificates.size() + 1) +
                       " of the PEM text does not read";
        } else if (label == "PKCS7" || label == "CMS") {
            std::string error = ReadDer(der, certificates);
            if (!error.empty()) return error;
        }
    }
    if (!sawBlock) return "the PEM text has no block";
    return certificates.empty() ? "the PEM text has no certificate" : "";
}

}  // namespace

std::unique_ptr<TQoX509Certificate> ParseCertificate(ByteView der) {
    auto certificate = std::make_unique<TQoX509Certificate>();
    try {
        certificate->LoadFromBuffer(der);
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return nullptr;
    }
    return certificate;
}

std::unique_ptr<TQoX509Certificate> CopyCertificate(const TQoX509Certificate& certificate) {
    auto copy = std::make_unique<TQoX509Certificate>();
    copy->LoadFromBuffer(certificate.Binary());
    return copy;
}

std::string ReadCertificateBundle(ByteView data, TKvCertificateList& certificates) {
    certificates.clear();
    if (data.empty()) return "the file is empty";
    if (data.size() > kCertificateFileMaxSize) return "the file is too large for certificates";
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // A DER file starts with its SEQUENCE; PEM text may have words before its first block.
    std::string error = data[0] != 0x30 && text.find(kBegin) != std::string_view::npos
                            ? ReadPem(text, certificates)
                            : ReadDer(data, certificates);
    if (!error.empty()) certificates.clear();
    return error;
}

std::string LoadCertificateFile(const std::string& path, TKvCertificateList& certificates) {
    certificates.clear();
    ByteArray data;
    try {
        std::unique_ptr<TQoStream> stream = platform::OpenFileStream(path, platform::fmOpenRead);
        const int64_t size = stream->Size();
        if (size < 0 || static_cast<uint64_t>(size) > kCertificateFileMaxSize)
            return "the file is too large for certificates";
        data.resize(static_cast<size_t>(size));
        if (size > 0 && stream->Read(data.data(), size) != size) return "the file cannot be read";
    } catch (const platform::EPlatformError& e) {
        return e.what();
    }
    return ReadCertificateBundle(data, certificates);
}

}  // namespace tessary
