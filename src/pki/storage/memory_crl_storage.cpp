#include "pki/storage/memory_crl_storage.h"

#include "asn1/der_reader.h"

namespace tessary {

bool TQoMemoryCRLStorage::Add(ByteView der) {
    try {
        // A list from a PFX or a BER SignedData may itself be in BER: it is kept as received.
        TQoDerReader input(der, arBER);
        const TKvAsn1Element list = input.Next(asn1tag::Sequence);
        TQoDerReader fields = input.Children(list);
        fields.Next(asn1tag::Sequence);  // tbsCertList
        fields.Next(asn1tag::Sequence);  // signatureAlgorithm
        fields.Next(asn1tag::BitString);
        fields.ExpectEnd();
        FItems.emplace_back(list.Raw.begin(), list.Raw.end());
        return true;
    } catch (const EQoASN1Error&) {
        return false;
    }
}

}  // namespace tessary
