// Certificate files as signers are handed them (the signer's certificate, or the chain to add
// to a signature): one DER certificate, PEM text with any number of CERTIFICATE blocks, or a
// PKCS#7 SignedData (DER, or PEM "PKCS7") that carries certificates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"

namespace tessary {

using TKvCertificateList = std::vector<std::unique_ptr<TQoX509Certificate>>;

// Bounds on what one file may hold.
inline constexpr size_t kCertificateFileMaxSize = 16u << 20;
inline constexpr size_t kCertificateFileMaxCount = 1000;

// The certificate encoded in der; nothing when der is no certificate that reads.
std::unique_ptr<TQoX509Certificate> ParseCertificate(ByteView der);
// A certificate of its own with the same encoding.
std::unique_ptr<TQoX509Certificate> CopyCertificate(const TQoX509Certificate& certificate);

// Reads the certificates of data in their order; other PEM blocks (keys, parameters) are
// passed over. Returns an empty text on success, else why the data holds no certificate
// that can be read (a certificate that does not read fails the whole file: a chain with a
// hole is not what the user meant).
std::string ReadCertificateBundle(ByteView data, TKvCertificateList& certificates);

// Reads the file at path (UTF-8) the same way; a file that cannot be opened gives the
// system's reason.
std::string LoadCertificateFile(const std::string& path, TKvCertificateList& certificates);

}  // namespace tessary
