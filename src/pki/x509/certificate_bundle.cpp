#include "pki/x509/certificate_bundle.h"

#include <string_view>

#include "asn1/tag_access.h"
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

// The certificates of a SignedData ContentInfo (its [0] IMPLICIT certificate set); other
// choices of that set (attribute certificates and the like) are passed over.
std::string ReadSignedData(ByteView der, const TQoASN1ConstrainedTag& root,
                           TKvCertificateList& certificates) {
    ByteArray contentType;
    const TQoASN1CustomTag* content = nullptr;
    if (SplitContentInfo(root.GetField(0), contentType, content) != 0 || content == nullptr ||
        !SameBytes(contentType, OidPKCS7SignedData()) || !content->CheckType(tags::SEQUENCE, true))
        return "the PKCS#7 data is not a SignedData";
    const auto* signedData = static_cast<const TQoASN1ConstrainedTag*>(content);
    for (int i = 0; i < signedData->Count(); ++i) {
        const TQoASN1CustomTag* field = signedData->GetField(i);
        if (field == nullptr || !field->CheckType(tags::CONTEXT_0, true)) continue;
        const auto* set = static_cast<const TQoASN1ConstrainedTag*>(field);
        for (int j = 0; j < set->Count(); ++j) {
            const TQoASN1CustomTag* item = set->GetField(j);
            if (item == nullptr || !item->CheckType(tags::SEQUENCE, true)) continue;
            if (certificates.size() >= kCertificateFileMaxCount)
                return "the file holds more than " + std::to_string(kCertificateFileMaxCount) +
                       " certificates";
            // The certificate as it stands in the file, not re-encoded from the tree.
            const auto offset = static_cast<uint64_t>(item->TagOffset());
            const auto size = static_cast<uint64_t>(item->TagSize());
            const bool inside = item->TagOffset() >= 0 && item->TagSize() > 0 &&
                                offset <= der.size() && size <= der.size() - offset;
            const ByteArray encoded = inside ? ByteArray() : tags::Encode(*item);
            if (!AddCertificate(inside ? der.subspan(offset, size) : ByteView(encoded),
                                certificates))
                return "certificate " + std::to_string(j + 1) + " of the PKCS#7 data does not read";
        }
        return certificates.empty() ? "the PKCS#7 data carries no certificate" : "";
    }
    return "the PKCS#7 data carries no certificate";
}

// One DER element: a certificate, or a PKCS#7 ContentInfo.
std::string ReadDer(ByteView der, TKvCertificateList& certificates) {
    TQoASN1ConstrainedTag root;
    bool loaded = false;
    try {
        loaded = tags::LoadSingle(root, der);
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
    }
    const auto* outer = loaded ? tags::Constructed(&root, 0, tags::SEQUENCE) : nullptr;
    if (outer == nullptr) return "the data is neither PEM text nor a DER certificate";
    if (tags::Primitive(outer, 0, tags::OBJECT_ID) != nullptr)
        return ReadSignedData(der, root, certificates);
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
