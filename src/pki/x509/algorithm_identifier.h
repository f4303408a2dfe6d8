// AlgorithmIdentifier objects: an OID with its parameters, one class per algorithm family,
// chosen by a factory from the OID; reading and writing DER and mapping to the constants.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asn1/asn1_tree.h"
#include "crypto/ec/ec_group.h"
#include "util/byte_array.h"

namespace tessary {

// Result of SplitAlgorithmIdentifier for a malformed identifier.
inline constexpr int kInvalidAlgorithmIdentifier = 0x1E0E;

// Splits one encoded AlgorithmIdentifier (BER, as PFX and PKCS#8 files carry it) into the OID
// content and the complete encoding of its parameters as received (05 00 for NULL; empty when
// absent), for readers that need only the two raw parts. The element must be constructed (a
// SEQUENCE unless anyTag) with one or two children, the first a primitive OBJECT IDENTIFIER,
// and nothing may follow it; otherwise the result is kInvalidAlgorithmIdentifier.
int SplitAlgorithmIdentifier(ByteView encoded, ByteArray& oid, ByteArray& params,
                             bool anyTag = false);

class TQoAlgorithmIdentifier {
  public:
    TQoAlgorithmIdentifier() = default;
    virtual ~TQoAlgorithmIdentifier() = default;

    // The subclass for the tag's OID, loaded from it. Raises EQoAlgorithmIdentifierError
    // "Invalid algorithm identifier" for a malformed tag, "Unknown algorithm identifier" for
    // an OID no class accepts, and the parameter errors of the class.
    static std::unique_ptr<TQoAlgorithmIdentifier> CreateFromTag(const TQoASN1ConstrainedTag& tag);
    // The same from a buffer holding exactly one constructed element.
    static std::unique_ptr<TQoAlgorithmIdentifier> CreateFromBuffer(ByteView buffer);
    // The subclass for the OID (or constant), with that OID and no parameters read.
    static std::unique_ptr<TQoAlgorithmIdentifier> CreateByAlgorithmOID(ByteView oid);
    static std::unique_ptr<TQoAlgorithmIdentifier> CreateByAlgorithm(int algorithm);

    const ByteArray& AlgorithmOID() const noexcept { return FAlgorithmOID; }
    // Ignores an OID the class does not accept.
    virtual void SetAlgorithmOID(ByteView oid);
    int Algorithm() const noexcept { return FAlgorithm; }
    // Looks up the OID of the constant and sets AlgorithmOID.
    virtual void SetAlgorithm(int algorithm);

    virtual bool IsAlgorithmOIDAccepted(ByteView) const { return false; }
    virtual bool IsSignatureAlgorithm() const { return false; }
    virtual bool IsPublicKeyAlgorithm() const { return false; }
    virtual bool IsEncryptionAlgorithm() const { return false; }
    virtual bool IsHashAlgorithm() const { return false; }
    virtual int SignatureHashAlgorithm() const;

    // Copies OID and algorithm (subclasses add their fields); a source of another class
    // raises "Invalid algorithm identifier".
    virtual void Assign(const TQoAlgorithmIdentifier& source);
    std::unique_ptr<TQoAlgorithmIdentifier> Clone() const;
    // Both encode to the same non-empty DER.
    bool Equals(const TQoAlgorithmIdentifier& other) const;
    // The OID of the constant is accepted by this class.
    bool IsAlgorithmSupported(int algorithm) const;

    void LoadFromTag(const TQoASN1ConstrainedTag& tag);
    void LoadFromBuffer(ByteView buffer);
    // The DER of the AlgorithmIdentifier SEQUENCE.
    ByteArray SaveToBytes() const;
    // The DER of the parameters alone; empty when there are none.
    virtual ByteArray WriteParameters() const;

  protected:
    // Checks and reads the parameters of a loaded AlgorithmIdentifier SEQUENCE. The base
    // demands exactly a NULL.
    virtual void ReadParameters(const TQoASN1ConstrainedTag& tag);
    // After a load from bytes: the parameters' encoding as received (empty when absent), for
    // the classes that keep parameters as bytes.
    virtual void KeepParameters(ByteView) {}
    virtual std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const;

    ByteArray FAlgorithmOID;
    int FAlgorithm = 0x7FFF;
};

class TQoRSAAlgorithmIdentifier : public TQoAlgorithmIdentifier {
  public:
    TQoRSAAlgorithmIdentifier();
    bool IsAlgorithmOIDAccepted(ByteView oid) const override;
    void SetAlgorithmOID(ByteView oid) override;
    bool IsSignatureAlgorithm() const override { return true; }
    bool IsEncryptionAlgorithm() const override { return true; }
    bool IsPublicKeyAlgorithm() const override;
    int SignatureHashAlgorithm() const override { return FHashAlgorithm; }
    void Assign(const TQoAlgorithmIdentifier& source) override;
    ByteArray WriteParameters() const override;

    int HashAlgorithm() const noexcept { return FHashAlgorithm; }
    // Selects the matching RSA signature algorithm; any other hash gives plain rsaEncryption.
    void SetHashAlgorithm(int hash);

  protected:
    void ReadParameters(const TQoASN1ConstrainedTag& tag) override;
    std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const override;

  private:
    int FHashAlgorithm;
};

class TQoRSAPSSAlgorithmIdentifier : public TQoAlgorithmIdentifier {
  public:
    TQoRSAPSSAlgorithmIdentifier();
    bool IsAlgorithmOIDAccepted(ByteView oid) const override;
    bool IsSignatureAlgorithm() const override { return true; }
    bool IsPublicKeyAlgorithm() const override { return true; }
    int SignatureHashAlgorithm() const override { return FHashAlgorithm; }
    // Also accepts a plain RSA identifier, taking the defaults.
    void Assign(const TQoAlgorithmIdentifier& source) override;
    ByteArray WriteParameters() const override;

    int HashAlgorithm() const noexcept { return FHashAlgorithm; }
    void SetHashAlgorithm(int value) noexcept { FHashAlgorithm = value; }
    int SaltSize() const noexcept { return FSaltSize; }
    void SetSaltSize(int value) noexcept { FSaltSize = value; }
    int TrailerField() const noexcept { return FTrailerField; }
    void SetTrailerField(int value) noexcept { FTrailerField = value; }
    int MGF() const noexcept { return FMGF; }
    int MGFHashAlgorithm() const noexcept { return FMGFHashAlgorithm; }
    void SetMGFHashAlgorithm(int value) noexcept { FMGFHashAlgorithm = value; }

  protected:
    void ReadParameters(const TQoASN1ConstrainedTag& tag) override;
    std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const override;

  private:
    void SetDefaults();
    int FHashAlgorithm;
    int FSaltSize;
    int FTrailerField;
    int FMGF;
    int FMGFHashAlgorithm;
};

class TQoRSAOAEPAlgorithmIdentifier : public TQoAlgorithmIdentifier {
  public:
    TQoRSAOAEPAlgorithmIdentifier();
    bool IsAlgorithmOIDAccepted(ByteView oid) const override;
    bool IsPublicKeyAlgorithm() const override { return true; }
    bool IsEncryptionAlgorithm() const override { return true; }
    void Assign(const TQoAlgorithmIdentifier& source) override;
    ByteArray WriteParameters() const override;

    int HashAlgorithm() const noexcept { return FHashAlgorithm; }
    void SetHashAlgorithm(int value) noexcept { FHashAlgorithm = value; }
    int MGF() const noexcept { return FMGF; }
    int MGFHashAlgorithm() const noexcept { return FMGFHashAlgorithm; }
    const std::string& StrLabel() const noexcept { return FStrLabel; }
    void SetStrLabel(const std::string& value) { FStrLabel = value; }
    bool WriteDefaults() const noexcept { return FWriteDefaults; }
    void SetWriteDefaults(bool value) noexcept { FWriteDefaults = value; }

  protected:
    void ReadParameters(const TQoASN1ConstrainedTag& tag) override;
    std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const override;

  private:
    int FHashAlgorithm;
    int FMGF;
    int FMGFHashAlgorithm;
    std::string FStrLabel;
    bool FWriteDefaults = false;
};

// The families off the signing road keep their parameters as the DER that was read and write
// it back unchanged.
class TQoOpaqueParamsAlgorithmIdentifier : public TQoAlgorithmIdentifier {
  public:
    void Assign(const TQoAlgorithmIdentifier& source) override;
    ByteArray WriteParameters() const override { return FParams; }
    const ByteArray& Parameters() const noexcept { return FParams; }

  protected:
    void ReadParameters(const TQoASN1ConstrainedTag& tag) override;
    void KeepParameters(ByteView received) override;
    ByteArray FParams;
};

#define TESSARY_OPAQUE_ALGORITHM_IDENTIFIER(Name, Signature, PublicKey)        \
    class Name : public TQoOpaqueParamsAlgorithmIdentifier {                   \
      public:                                                                  \
        bool IsAlgorithmOIDAccepted(ByteView oid) const override;              \
        bool IsSignatureAlgorithm() const override { return Signature; }       \
        bool IsPublicKeyAlgorithm() const override { return PublicKey; }       \
                                                                               \
      protected:                                                               \
        std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const override { \
            return std::make_unique<Name>();                                   \
        }                                                                      \
    }

TESSARY_OPAQUE_ALGORITHM_IDENTIFIER(TQoDSAAlgorithmIdentifier, true, true);
TESSARY_OPAQUE_ALGORITHM_IDENTIFIER(TQoDHAlgorithmIdentifier, false, true);
TESSARY_OPAQUE_ALGORITHM_IDENTIFIER(TQoGOST3410AlgorithmIdentifier, false, true);
TESSARY_OPAQUE_ALGORITHM_IDENTIFIER(TQoGOST3411WithGOST3410AlgorithmIdentifier, true, false);

#undef TESSARY_OPAQUE_ALGORITHM_IDENTIFIER

// id-ecPublicKey. The parameters are kept as read; Curve names them when they are the OID of
// P-256, P-384 or P-521 (explicit parameters and other curves give eccUnknown).
class TQoECAlgorithmIdentifier : public TQoOpaqueParamsAlgorithmIdentifier {
  public:
    TQoECAlgorithmIdentifier();
    bool IsAlgorithmOIDAccepted(ByteView oid) const override;
    bool IsPublicKeyAlgorithm() const override { return true; }

    TKvECCurve Curve() const;
    // The namedCurve parameters of the curve.
    void SetCurve(TKvECCurve curve);

  protected:
    std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const override {
        return std::make_unique<TQoECAlgorithmIdentifier>();
    }
};

// The ECDSA signature algorithms (ecdsa-with-SHA1 to -SHA512 and the two generic OIDs). They
// are written without parameters; absent parameters or a NULL are read.
class TQoECDSAAlgorithmIdentifier : public TQoAlgorithmIdentifier {
  public:
    // ecdsa-with-SHA256.
    TQoECDSAAlgorithmIdentifier();
    bool IsAlgorithmOIDAccepted(ByteView oid) const override;
    bool IsSignatureAlgorithm() const override { return true; }
    int SignatureHashAlgorithm() const override { return HashAlgorithm(); }
    ByteArray WriteParameters() const override { return {}; }

    // The digest of the OID (algUnknown for the generic ones).
    int HashAlgorithm() const;
    // Selects ecdsa-with-SHA1/224/256/384/512; another digest raises "Unknown algorithm
    // identifier".
    void SetHashAlgorithm(int hash);

  protected:
    void ReadParameters(const TQoASN1ConstrainedTag& tag) override;
    std::unique_ptr<TQoAlgorithmIdentifier> NewInstance() const override {
        return std::make_unique<TQoECDSAAlgorithmIdentifier>();
    }
};

}  // namespace tessary
