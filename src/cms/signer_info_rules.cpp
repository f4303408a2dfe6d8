#include "cms/signer_info_rules.h"

#include <algorithm>

#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/oid.h"

namespace tessary {

namespace {

const ByteArray kContentType = TextToOid("1.2.840.113549.1.9.3");
const ByteArray kMessageDigest = TextToOid("1.2.840.113549.1.9.4");
const ByteArray kSigningTime = TextToOid("1.2.840.113549.1.9.5");

// DER orders a SET OF by the encodings of its elements as octet strings, the shorter padded
// with zero octets at its end (X.690 11.6).
bool SortsBefore(ByteView a, ByteView b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

bool InSetOfOrder(TQoDerReader items) {
    ByteView previous;
    for (bool first = true; !items.AtEnd(); first = false) {
        const ByteView item = items.Next().Raw;
        if (!first && SortsBefore(item, previous)) return false;
        previous = item;
    }
    return true;
}

// Whether the attributes, and the values of each, are in DER SET OF order.
bool AttributesInOrder(ByteView signedAttributes) {
    try {
        TQoDerReader outer(signedAttributes);
        const TKvAsn1Element set = outer.Next(tags::SET);
        TQoDerReader attributes = outer.Children(set);
        if (!InSetOfOrder(attributes)) return false;
        while (!attributes.AtEnd()) {
            TQoDerReader fields = attributes.Children(attributes.Next(tags::SEQUENCE));
            fields.Next(tags::OBJECT_ID);
            if (!InSetOfOrder(fields.Children(fields.Next(tags::SET)))) return false;
        }
        return true;
    } catch (const EQoASN1Error&) {
        return false;
    }
}

// How many times the attribute occurs, and the values of its first occurrence.
int Occurrences(const TQoPKCS7Attributes& attributes, ByteView type,
                const std::vector<ByteArray>** values) {
    int count = 0;
    for (int i = 0; i < attributes.Count(); ++i) {
        if (!SameBytes(attributes.GetAttribute(i), type)) continue;
        if (count++ == 0) *values = attributes.GetValues(i);
    }
    return count;
}

// Why the attribute of that type is not there once with one value; empty when it is.
std::string SingleValueFault(const TQoPKCS7Attributes& attributes, ByteView type, const char* name,
                             bool required) {
    const std::vector<ByteArray>* values = nullptr;
    const int count = Occurrences(attributes, type, &values);
    if (count == 0)
        return required ? std::string("the signed attributes hold no ") + name + " attribute"
                        : std::string();
    if (count > 1)
        return std::string("the signed attributes hold the ") + name + " attribute " +
               std::to_string(count) + " times";
    if (values->size() != 1)
        return std::string("the ") + name + " attribute has " + std::to_string(values->size()) +
               " values";
    return {};
}

std::string ContentTypeFault(const TQoPKCS7Attributes& attributes,
                             const TKvSignerInfoRules& rules) {
    if (std::string fault = SingleValueFault(attributes, kContentType, "contentType", true);
        !fault.empty())
        return fault;
    const ByteArray& value = attributes.GetValues(attributes.FindAttribute(kContentType))->front();
    try {
        const TKvAsn1Element oid = Asn1ReadExact(value);
        if (oid.Is(tags::OBJECT_ID)) {
            for (const ByteArray& type : rules.ContentTypes)
                if (SameBytes(oid.Content, type)) return {};
            return "the contentType attribute names " + OidToText(oid.Content) +
                   ", not the type of the signed content";
        }
    } catch (const EQoASN1Error&) {
    }
    return "the contentType attribute holds no object identifier";
}

bool IsEcdsaWithSha(int id) {
    return id == certAlgSHA1ECDSA || id == certAlgSHA224ECDSA || id == certAlgSHA256ECDSA ||
           id == certAlgSHA384ECDSA || id == certAlgSHA512ECDSA;
}

// Parameters where the algorithm takes none (NULL is the only parameter of the digests and of
// RSA PKCS#1 v1.5; ecdsa-with-SHA* has none at all, RFC 5758 3.2).
std::string ParametersFault(const TQoPKCS7Signer& signer) {
    if (!signer.DigestAlgorithmParams().empty())
        return "the digest algorithm " + OidToText(signer.DigestAlgorithm()) +
               " has parameters, which it takes none of";
    const ByteArray& algorithm = signer.DigestEncryptionAlgorithm();
    const int id = OIDToSignatureAlgorithm(algorithm);
    if (IsEcdsaWithSha(id) && signer.WriteNullInDigestEncryptionAlgID())
        return "the signature algorithm " + OidToText(algorithm) + " has parameters";
    const bool rsa =
        OIDToKeyAlgorithm(algorithm) == certAlgRSAEncryption ||
        (id != certAlgRSAPSS && id != certAlgRSAOAEP && SignatureToKeyAlgorithm(id) == algRSA);
    if (rsa && !signer.DigestEncryptionAlgorithmParams().empty())
        return "the signature algorithm " + OidToText(algorithm) +
               " has parameters other than NULL";
    return {};
}

}  // namespace

std::string SignerInfoRulesFault(const TQoPKCS7Signer& signer, const TKvSignerInfoRules& rules) {
    if (std::string fault = ParametersFault(signer); !fault.empty()) return fault;
    const TQoPKCS7Attributes& attributes = signer.AuthenticatedAttributes();
    // Signed attributes may be left out only over content of type data (RFC 5652 5.3).
    if (attributes.Count() == 0) return "the signature has no signed attributes";
    if (std::string fault = ContentTypeFault(attributes, rules); !fault.empty()) return fault;
    if (std::string fault = SingleValueFault(attributes, kMessageDigest, "messageDigest", true);
        !fault.empty())
        return fault;
    if (std::string fault = SingleValueFault(attributes, kSigningTime, "signingTime", false);
        !fault.empty())
        return fault;
    const ByteArray& received = signer.AuthenticatedAttributesAsReceived();
    if (!received.empty() && !AttributesInOrder(received))
        return "the signed attributes are not in DER order";
    return {};
}

}  // namespace tessary
