// The links of the subject chain that leads from a CMS signature to what it signs: a message,
// another signature (a countersignature) or a timestamp. Each link tells its parent, and a
// message tells what its signatures need of it, so a signature reaches its message through
// this contract alone.
#pragma once

#include "cms/cms_content.h"
#include "pki/storage/memory_cert_storage.h"

namespace tessary {

class TQoSignedCMSMessage;

class TQoCMSChainElement {
  public:
    virtual ~TQoCMSChainElement() = default;

    // The element this one belongs to; null for a message and for an element on its own.
    virtual TQoCMSChainElement* ChainParent() const { return nullptr; }

    // What a message offers its signatures; null (or nothing) for the other elements.
    virtual TQoSignedCMSMessage* SignedMessage() { return nullptr; }
    virtual TQoCMSContent* MessageContent() const { return nullptr; }
    // The digests of the content already computed.
    virtual TQoCMSContentHash* MessageContentHash() { return nullptr; }
    // The certificates the signed data carries.
    virtual TQoMemoryCertStorage* MessageCertificates() { return nullptr; }
    // Rebuilds the signed data from the signatures.
    virtual void UpdateMessage() {}
};

}  // namespace tessary
