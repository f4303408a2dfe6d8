// A CMS signature made from a SignerInfo that has been read, for the objects that hold signers
// of their own (a timestamp's token): they keep the signatures without depending on the
// signature's definition, which in turn holds them.
#pragma once

#include <memory>

#include "cms/cms_chain_element.h"
#include "cms/pkcs7_message.h"

namespace tessary {

class TQoCMSSignature;

// A signed signature of subject over signer, a record of signed data that has been read and
// outlives the signature (TQoCMSSignature::ViewSigner).
std::shared_ptr<TQoCMSSignature> SignatureOfSigner(TQoCMSChainElement* subject,
                                                   TQoPKCS7Signer& signer);

}  // namespace tessary
