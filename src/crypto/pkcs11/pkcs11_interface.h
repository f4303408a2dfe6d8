// The part of the PKCS#11 (Cryptoki) 2.40 interface that the tool uses: its types, structures,
// constants and the function list a module hands out through C_GetFunctionList.
//
// The layout follows the standard's platform rules: on Windows every structure is packed to
// one byte, elsewhere natural alignment applies. CK_ULONG is the platform's unsigned long
// (32 bits on 64-bit Windows, 64 bits on 64-bit Linux), exactly as modules are compiled.
#pragma once

namespace tessary::pkcs11 {

#if defined(_WIN32)
#pragma pack(push, 1)
#endif

extern "C" {

using CK_BYTE = unsigned char;
using CK_CHAR = unsigned char;
using CK_UTF8CHAR = unsigned char;
using CK_BBOOL = unsigned char;
using CK_ULONG = unsigned long;
using CK_LONG = long;
using CK_FLAGS = CK_ULONG;
using CK_VOID_PTR = void*;
using CK_BYTE_PTR = CK_BYTE*;
using CK_UTF8CHAR_PTR = CK_UTF8CHAR*;
using CK_ULONG_PTR = CK_ULONG*;
using CK_VOID_PTR_PTR = void**;

using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_STATE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;

using CK_SLOT_ID_PTR = CK_SLOT_ID*;
using CK_SESSION_HANDLE_PTR = CK_SESSION_HANDLE*;
using CK_OBJECT_HANDLE_PTR = CK_OBJECT_HANDLE*;
using CK_MECHANISM_TYPE_PTR = CK_MECHANISM_TYPE*;

// Made of single bytes, so it needs no alignment of its own; the field after it decides whether
// padding follows. The numbers are plain binary: interface version 2.40 is major 2 and minor 40,
// not minor 4.
struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

// Filled by C_GetInfo. With an 8-byte unsigned long and natural alignment, flags sits at offset
// 40, after six bytes of padding; packed, it sits at offset 34. A build with the wrong packing
// would read flags and the fields after it from the wrong place.
struct CK_INFO {
    // The version of the interface the module implements, whereas libraryVersion below is the
    // version of the module itself.
    CK_VERSION cryptokiVersion;
    // Text fields of fixed width in these structures are padded with blanks and carry no
    // terminating zero. Copy them by array size and trim the blanks; reading one as a C string
    // would run on into the next field.
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
};

// Describes the reader or socket, not the token in it, so it can be read for an empty slot as
// well.
struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    // Holds the slot flags. CKF_TOKEN_PRESENT is true only for the moment of the call, since a
    // removable token can come or go before the next one.
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
};

// Filled by C_GetTokenInfo, which needs a token in the slot. It is a snapshot: the session counts
// and the PIN flags can change after the call, so read it again before relying on them.
struct CK_TOKEN_INFO {
    // UTF-8 text given to the token when it was initialised. Nothing makes it unique, so two
    // tokens can carry the same label.
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    // These are characters, not a number. Leading zeros count, so compare it as text once the
    // blanks are trimmed.
    CK_CHAR serialNumber[16];
    // Uses the token flags further down. The same bits mean other things in the flags of a slot, a
    // session or a mechanism.
    CK_FLAGS flags;
    // The session counts and memory sizes can hold CK_UNAVAILABLE_INFORMATION when the token will
    // not tell, and a maximum of 0 sessions means no practical limit. Test for both before
    // comparing them as ordinary numbers.
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    // The maximum is stored before the minimum. Both count bytes, which matters for a UTF-8 PIN
    // with characters outside ASCII.
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    // Digits in the order year, month, day, hour, minute, second, then two zero characters, with
    // no terminator. It means something only when CKF_CLOCK_ON_TOKEN is set.
    CK_CHAR utcTime[16];
};

// With only CK_ULONG fields it has no padding under either packing rule: 16 bytes where unsigned
// long has 4 bytes and 32 where it has 8.
struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    // One of the CKS_ values. Login belongs to the application and the token, not to one session,
    // so a login through one session changes the state of its other sessions on that token.
    CK_STATE state;
    CK_FLAGS flags;
    // A code from the device, whose meaning depends on the device; the CKR_ table does not apply
    // to it.
    CK_ULONG ulDeviceError;
};

// One entry of a template: the same structure states what to search for and receives what is read.
// On 64-bit Windows the packing puts pValue at offset 4 and makes an entry 16 bytes, where natural
// alignment would make it 24, so the packing also decides where the second entry of an array
// starts.
struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    // The caller owns this buffer. When reading, a null pointer asks only for the length, so a
    // value of unknown size takes two calls: one to learn ulValueLen, one to fetch the bytes.
    CK_VOID_PTR pValue;
    // Counts bytes, not elements. C_GetAttributeValue reads the buffer size from it and writes the
    // real length back, so set it again before reusing an entry. An attribute that is missing or
    // may not be revealed leaves CK_UNAVAILABLE_INFORMATION here, which must not be taken for a
    // size to allocate.
    CK_ULONG ulValueLen;
};

// Eight digits without separators or a terminator: 31 January 2030 is "2030", "01", "31". An
// object without a date can give an empty value, so check the length before reading the fields.
struct CK_DATE {
    CK_CHAR year[4];
    CK_CHAR month[2];
    CK_CHAR day[2];
};

// Names the algorithm for a C_...Init call. It has the same shape as CK_ATTRIBUTE and so the same
// dependence on packing.
struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    // Null, with a length of 0, for mechanisms that take no parameter; the RSA PKCS and ECDSA ones
    // listed below are of that kind.
    CK_VOID_PTR pParameter;
    CK_ULONG ulParameterLen;
};

// Filled by C_GetMechanismInfo for one mechanism on one slot, so the answer for one token says
// nothing about another.
struct CK_MECHANISM_INFO {
    // The unit depends on the mechanism. For RSA and elliptic curve mechanisms the sizes are in
    // bits, so 2048 is an RSA modulus of 256 bytes.
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    // A mechanism can be offered without being usable for signing; CKF_SIGN tells whether it is.
    CK_FLAGS flags;
};

using CK_INFO_PTR = CK_INFO*;
using CK_SLOT_INFO_PTR = CK_SLOT_INFO*;
using CK_TOKEN_INFO_PTR = CK_TOKEN_INFO*;
using CK_SESSION_INFO_PTR = CK_SESSION_INFO*;
using CK_ATTRIBUTE_PTR = CK_ATTRIBUTE*;
using CK_MECHANISM_PTR = CK_MECHANISM*;
using CK_MECHANISM_INFO_PTR = CK_MECHANISM_INFO*;

using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                            CK_VOID_PTR pApplication);
using CK_CREATEMUTEX = CK_RV (*)(CK_VOID_PTR_PTR ppMutex);
using CK_DESTROYMUTEX = CK_RV (*)(CK_VOID_PTR pMutex);
using CK_LOCKMUTEX = CK_RV (*)(CK_VOID_PTR pMutex);
using CK_UNLOCKMUTEX = CK_RV (*)(CK_VOID_PTR pMutex);

// Passed to C_Initialize as a plain void pointer, so the compiler cannot check that the right
// structure is given. A null pointer in its place tells the module that it will not be called from
// several threads at once.
struct CK_C_INITIALIZE_ARGS {
    // The four mutex callbacks go together: set all of them or leave all null. A module refuses a
    // partial set with CKR_ARGUMENTS_BAD.
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    // CKF_OS_LOCKING_OK with null callbacks asks the module to lock with the system's own
    // primitives. A module that cannot do so answers CKR_CANT_LOCK.
    CK_FLAGS flags;
    // Must be null, or the module refuses the arguments.
    CK_VOID_PTR pReserved;
};

// Declared ahead because the two types need each other: C_GetFunctionList takes a pointer to the
// list, and the list holds a pointer to C_GetFunctionList.
struct CK_FUNCTION_LIST;
using CK_FUNCTION_LIST_PTR = CK_FUNCTION_LIST*;
using CK_FUNCTION_LIST_PTR_PTR = CK_FUNCTION_LIST_PTR*;

// The entries of the function list, in the standard's order.
using CK_C_Initialize = CK_RV (*)(CK_VOID_PTR pInitArgs);
using CK_C_Finalize = CK_RV (*)(CK_VOID_PTR pReserved);
using CK_C_GetInfo = CK_RV (*)(CK_INFO_PTR pInfo);
using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
using CK_C_GetSlotList = CK_RV (*)(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                                   CK_ULONG_PTR pulCount);
using CK_C_GetSlotInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
using CK_C_GetTokenInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
using CK_C_GetMechanismList = CK_RV (*)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                        CK_ULONG_PTR pulCount);
using CK_C_GetMechanismInfo = CK_RV (*)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                        CK_MECHANISM_INFO_PTR pInfo);
using CK_C_InitToken = CK_RV (*)(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                 CK_UTF8CHAR_PTR pLabel);
using CK_C_InitPIN = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
using CK_C_SetPIN = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin,
                              CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen);
using CK_C_OpenSession = CK_RV (*)(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                   CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession);
using CK_C_CloseSession = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_CloseAllSessions = CK_RV (*)(CK_SLOT_ID slotID);
using CK_C_GetSessionInfo = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
using CK_C_GetOperationState = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                         CK_ULONG_PTR pulOperationStateLen);
using CK_C_SetOperationState = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                         CK_ULONG ulOperationStateLen,
                                         CK_OBJECT_HANDLE hEncryptionKey,
                                         CK_OBJECT_HANDLE hAuthenticationKey);
using CK_C_Login = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                             CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
using CK_C_Logout = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_CreateObject = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                    CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject);
using CK_C_CopyObject = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE_PTR phNewObject);
using CK_C_DestroyObject = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
using CK_C_GetObjectSize = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ULONG_PTR pulSize);
using CK_C_GetAttributeValue = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
using CK_C_SetAttributeValue = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
using CK_C_FindObjectsInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulCount);
using CK_C_FindObjects = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                   CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
using CK_C_FindObjectsFinal = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_EncryptInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_OBJECT_HANDLE hKey);
using CK_C_Encrypt = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                               CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen);
using CK_C_EncryptUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                     CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                     CK_ULONG_PTR pulEncryptedPartLen);
using CK_C_EncryptFinal = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                    CK_ULONG_PTR pulLastEncryptedPartLen);
using CK_C_DecryptInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_OBJECT_HANDLE hKey);
using CK_C_Decrypt = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                               CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,
                               CK_ULONG_PTR pulDataLen);
using CK_C_DecryptUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                     CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                     CK_ULONG_PTR pulPartLen);
using CK_C_DecryptFinal = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                                    CK_ULONG_PTR pulLastPartLen);
using CK_C_DigestInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
using CK_C_Digest = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                              CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
using CK_C_DigestUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                    CK_ULONG ulPartLen);
using CK_C_DigestKey = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
using CK_C_DigestFinal = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                                   CK_ULONG_PTR pulDigestLen);
using CK_C_SignInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                CK_OBJECT_HANDLE hKey);
using CK_C_Sign = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                            CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
using CK_C_SignUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                  CK_ULONG ulPartLen);
using CK_C_SignFinal = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                 CK_ULONG_PTR pulSignatureLen);
using CK_C_SignRecoverInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_OBJECT_HANDLE hKey);
using CK_C_SignRecover = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,
                                   CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                                   CK_ULONG_PTR pulSignatureLen);
using CK_C_VerifyInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_OBJECT_HANDLE hKey);
using CK_C_Verify = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                              CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
using CK_C_VerifyUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                    CK_ULONG ulPartLen);
using CK_C_VerifyFinal = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                   CK_ULONG ulSignatureLen);
using CK_C_VerifyRecoverInit = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_OBJECT_HANDLE hKey);
using CK_C_VerifyRecover = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                     CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                                     CK_ULONG_PTR pulDataLen);
using CK_C_DigestEncryptUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                           CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG_PTR pulEncryptedPartLen);
using CK_C_DecryptDigestUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                           CK_ULONG_PTR pulPartLen);
using CK_C_SignEncryptUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                         CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                         CK_ULONG_PTR pulEncryptedPartLen);
using CK_C_DecryptVerifyUpdate = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                           CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                           CK_ULONG_PTR pulPartLen);
using CK_C_GenerateKey = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                   CK_OBJECT_HANDLE_PTR phKey);
using CK_C_GenerateKeyPair = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                                       CK_ULONG ulPublicKeyAttributeCount,
                                       CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                       CK_ULONG ulPrivateKeyAttributeCount,
                                       CK_OBJECT_HANDLE_PTR phPublicKey,
                                       CK_OBJECT_HANDLE_PTR phPrivateKey);
using CK_C_WrapKey = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                               CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen);
using CK_C_UnwrapKey = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                 CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
using CK_C_DeriveKey = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                 CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
using CK_C_SeedRandom = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed,
                                  CK_ULONG ulSeedLen);
using CK_C_GenerateRandom = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                      CK_ULONG ulRandomLen);
using CK_C_GetFunctionStatus = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_CancelFunction = CK_RV (*)(CK_SESSION_HANDLE hSession);
using CK_C_WaitForSlotEvent = CK_RV (*)(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot,
                                        CK_VOID_PTR pReserved);

// The module fills this table and the tool calls through it by position alone. Moving, adding or
// dropping a member would make every later call reach a different function with the wrong
// arguments, so entries the tool never calls must stay too. The pointers start at offset 2 when
// packed and at offset 8 with natural alignment of 8-byte pointers. The table belongs to the
// module: do not free it, and do not use it after the module is unloaded.
struct CK_FUNCTION_LIST {
    // The interface version of this table. It comes first, so it can be read before anything
    // relies on the entries that follow.
    CK_VERSION version;
    // Has to succeed before any other entry except C_GetFunctionList is used; otherwise calls
    // answer CKR_CRYPTOKI_NOT_INITIALIZED. It works for the whole process, so another component
    // using the same module may already have called it.
    CK_C_Initialize C_Initialize;
    // Ends the module's work for the whole process, including sessions that other components
    // opened through it. Its argument must be null.
    CK_C_Finalize C_Finalize;
    CK_C_GetInfo C_GetInfo;
    // The function a program looks up by name in the loaded module; it gives the address of this
    // table. It may be called before C_Initialize.
    CK_C_GetFunctionList C_GetFunctionList;
    // With a null list it only writes the number of slots. The number can grow before the second
    // call, which then answers CKR_BUFFER_TOO_SMALL and has to be repeated with a larger array.
    CK_C_GetSlotList C_GetSlotList;
    CK_C_GetSlotInfo C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    // Works in two calls like C_GetSlotList: the count first, then the array. The count is in
    // mechanisms, not bytes.
    CK_C_GetMechanismList C_GetMechanismList;
    CK_C_GetMechanismInfo C_GetMechanismInfo;
    CK_C_InitToken C_InitToken;
    CK_C_InitPIN C_InitPIN;
    CK_C_SetPIN C_SetPIN;
    // The flags must include CKF_SERIAL_SESSION. The handle it returns is what the search, login
    // and signing entries take as their first argument.
    CK_C_OpenSession C_OpenSession;
    // Also ends any search or signing under way in the session. Closing the application's last
    // session with a token logs it out of that token.
    CK_C_CloseSession C_CloseSession;
    CK_C_CloseAllSessions C_CloseAllSessions;
    CK_C_GetSessionInfo C_GetSessionInfo;
    CK_C_GetOperationState C_GetOperationState;
    CK_C_SetOperationState C_SetOperationState;
    // The PIN is passed with its length and needs no terminator. A wrong PIN usually uses up one
    // of a limited number of tries, so it must not be repeated blindly in a loop.
    CK_C_Login C_Login;
    CK_C_Logout C_Logout;
    CK_C_CreateObject C_CreateObject;
    CK_C_CopyObject C_CopyObject;
    CK_C_DestroyObject C_DestroyObject;
    CK_C_GetObjectSize C_GetObjectSize;
    // Can fail for one attribute and still fill the others, for example with
    // CKR_ATTRIBUTE_SENSITIVE. Each entry's ulValueLen then shows which values arrived.
    CK_C_GetAttributeValue C_GetAttributeValue;
    CK_C_SetAttributeValue C_SetAttributeValue;
    // Starts a search for objects that match every attribute of the template; an empty template
    // matches all visible objects. Private objects stay hidden until the user has logged in, so an
    // early search finds fewer objects without reporting an error.
    CK_C_FindObjectsInit C_FindObjectsInit;
    // Returns at most the number of handles asked for and can be called again for more. A count of
    // 0 marks the end of the search.
    CK_C_FindObjects C_FindObjects;
    // Must follow each started search, also when the loop stops early or fails. Until then the
    // session counts the search as active, and another C_FindObjectsInit answers
    // CKR_OPERATION_ACTIVE.
    CK_C_FindObjectsFinal C_FindObjectsFinal;
    CK_C_EncryptInit C_EncryptInit;
    CK_C_Encrypt C_Encrypt;
    CK_C_EncryptUpdate C_EncryptUpdate;
    CK_C_EncryptFinal C_EncryptFinal;
    CK_C_DecryptInit C_DecryptInit;
    CK_C_Decrypt C_Decrypt;
    CK_C_DecryptUpdate C_DecryptUpdate;
    CK_C_DecryptFinal C_DecryptFinal;
    CK_C_DigestInit C_DigestInit;
    CK_C_Digest C_Digest;
    CK_C_DigestUpdate C_DigestUpdate;
    CK_C_DigestKey C_DigestKey;
    CK_C_DigestFinal C_DigestFinal;
    // Binds the key and mechanism to the session for one signature; a further signature needs a
    // new call.
    CK_C_SignInit C_SignInit;
    // A null signature buffer asks for the length and leaves the operation active, as does
    // CKR_BUFFER_TOO_SMALL. Any other result ends it, so a retry has to start again at C_SignInit.
    CK_C_Sign C_Sign;
    // Feeds data in parts and is closed by C_SignFinal. It cannot be mixed with C_Sign within one
    // operation.
    CK_C_SignUpdate C_SignUpdate;
    CK_C_SignFinal C_SignFinal;
    CK_C_SignRecoverInit C_SignRecoverInit;
    CK_C_SignRecover C_SignRecover;
    CK_C_VerifyInit C_VerifyInit;
    CK_C_Verify C_Verify;
    CK_C_VerifyUpdate C_VerifyUpdate;
    CK_C_VerifyFinal C_VerifyFinal;
    CK_C_VerifyRecoverInit C_VerifyRecoverInit;
    CK_C_VerifyRecover C_VerifyRecover;
    CK_C_DigestEncryptUpdate C_DigestEncryptUpdate;
    CK_C_DecryptDigestUpdate C_DecryptDigestUpdate;
    CK_C_SignEncryptUpdate C_SignEncryptUpdate;
    CK_C_DecryptVerifyUpdate C_DecryptVerifyUpdate;
    CK_C_GenerateKey C_GenerateKey;
    CK_C_GenerateKeyPair C_GenerateKeyPair;
    CK_C_WrapKey C_WrapKey;
    CK_C_UnwrapKey C_UnwrapKey;
    CK_C_DeriveKey C_DeriveKey;
    CK_C_SeedRandom C_SeedRandom;
    CK_C_GenerateRandom C_GenerateRandom;
    // Left from an early form of the interface with parallel functions. This entry and
    // C_CancelFunction answer CKR_FUNCTION_NOT_PARALLEL, but they still hold their places in the
    // table.
    CK_C_GetFunctionStatus C_GetFunctionStatus;
    CK_C_CancelFunction C_CancelFunction;
    CK_C_WaitForSlotEvent C_WaitForSlotEvent;
};

}  // extern "C"

#if defined(_WIN32)
#pragma pack(pop)
#endif

// One byte wide, so a boolean attribute has a ulValueLen of 1. The constant is const and pValue is
// a plain void pointer, so a template needs the address of a non-const copy.
inline constexpr CK_BBOOL CK_TRUE = 1;
inline constexpr CK_BBOOL CK_FALSE = 0;
// All bits set, which follows the width of unsigned long: 0xFFFFFFFF with 32 bits and
// 0xFFFFFFFFFFFFFFFF with 64. Comparing against a fixed 32-bit number would miss it on 64-bit
// Linux.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;
// No valid session or object has handle 0, so it can mark a handle as not set. This does not carry
// over to slot numbers, where 0 can be a real slot.
inline constexpr CK_ULONG CK_INVALID_HANDLE = 0;

// C_Initialize flags.
inline constexpr CK_FLAGS CKF_LIBRARY_CANT_CREATE_OS_THREADS = 0x00000001UL;
// Allows system locking; without it and without callbacks the program promises to call from one
// thread at a time.
inline constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x00000002UL;

// Slot flags.
inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x00000001UL;
// Says that the reader takes removable tokens, not that one is inserted; CKF_TOKEN_PRESENT tells
// that.
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x00000002UL;
inline constexpr CK_FLAGS CKF_HW_SLOT = 0x00000004UL;

// Token flags.
inline constexpr CK_FLAGS CKF_RNG = 0x00000001UL;
inline constexpr CK_FLAGS CKF_WRITE_PROTECTED = 0x00000002UL;
// Some operations need a login first. Without this flag, keys can be usable with no PIN at all.
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x00000004UL;
// When clear, no user PIN has been set, so a user login cannot succeed until the token has been
// set up.
inline constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x00000008UL;
inline constexpr CK_FLAGS CKF_RESTORE_KEY_NOT_NEEDED = 0x00000020UL;
inline constexpr CK_FLAGS CKF_CLOCK_ON_TOKEN = 0x00000040UL;
// The PIN is entered on the device, for instance on a reader's keypad. C_Login then gets a null
// PIN and can block while the user types.
inline constexpr CK_FLAGS CKF_PROTECTED_AUTHENTICATION_PATH = 0x00000100UL;
inline constexpr CK_FLAGS CKF_DUAL_CRYPTO_OPERATIONS = 0x00000200UL;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x00000400UL;
inline constexpr CK_FLAGS CKF_SECONDARY_AUTHENTICATION = 0x00000800UL;
// At least one wrong PIN has been entered since the last good login. The three flags after it tell
// of a last remaining try, a locked PIN and a PIN that has to be changed.
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x00010000UL;
// One more wrong PIN locks the token, so this is the moment to warn the user before trying.
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x00020000UL;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x00040000UL;
inline constexpr CK_FLAGS CKF_USER_PIN_TO_BE_CHANGED = 0x00080000UL;
// The security officer's flags repeat the user's four bits shifted left by four: 0x00010000
// becomes 0x00100000. A user login is not affected by them.
inline constexpr CK_FLAGS CKF_SO_PIN_COUNT_LOW = 0x00100000UL;
inline constexpr CK_FLAGS CKF_SO_PIN_FINAL_TRY = 0x00200000UL;
inline constexpr CK_FLAGS CKF_SO_PIN_LOCKED = 0x00400000UL;
inline constexpr CK_FLAGS CKF_SO_PIN_TO_BE_CHANGED = 0x00800000UL;

// Session flags and states.
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x00000002UL;
// Required in every C_OpenSession call. Without it the module answers
// CKR_SESSION_PARALLEL_NOT_SUPPORTED, whereas leaving out CKF_RW_SESSION merely makes the session
// read-only, which is enough for signing.
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x00000004UL;
// These are consecutive numbers, not bits, so compare them for equality. A user is logged in at 1
// and 3; the security officer has only a read-write state, 4.
inline constexpr CK_STATE CKS_RO_PUBLIC_SESSION = 0;
inline constexpr CK_STATE CKS_RO_USER_FUNCTIONS = 1;
inline constexpr CK_STATE CKS_RW_PUBLIC_SESSION = 2;
inline constexpr CK_STATE CKS_RW_USER_FUNCTIONS = 3;
inline constexpr CK_STATE CKS_RW_SO_FUNCTIONS = 4;

// Mechanism flags.
inline constexpr CK_FLAGS CKF_HW = 0x00000001UL;
// Has the same bit as CKF_SECONDARY_AUTHENTICATION among the token flags, so it may be tested only
// against the flags of CK_MECHANISM_INFO.
inline constexpr CK_FLAGS CKF_SIGN = 0x00000800UL;
inline constexpr CK_FLAGS CKF_VERIFY = 0x00002000UL;

// User types.
inline constexpr CK_USER_TYPE CKU_SO = 0;
inline constexpr CK_USER_TYPE CKU_USER = 1;
// Authorises a single operation on a key marked CKA_ALWAYS_AUTHENTICATE. Such a login comes after
// C_SignInit and before C_Sign, and does not replace the ordinary CKU_USER login.
inline constexpr CK_USER_TYPE CKU_CONTEXT_SPECIFIC = 2;

// Object classes, key types and certificate types.
inline constexpr CK_OBJECT_CLASS CKO_DATA = 0x00000000UL;
// A search template holds the class as a CK_OBJECT_CLASS, so its ulValueLen is the size of
// unsigned long, which differs between platforms.
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 0x00000001UL;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 0x00000002UL;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 0x00000003UL;
inline constexpr CK_OBJECT_CLASS CKO_SECRET_KEY = 0x00000004UL;
// Zero is a real key type, just as it is a real object class and certificate type, so a zeroed
// variable cannot stand for an unknown one.
inline constexpr CK_KEY_TYPE CKK_RSA = 0x00000000UL;
inline constexpr CK_KEY_TYPE CKK_DSA = 0x00000001UL;
inline constexpr CK_KEY_TYPE CKK_DH = 0x00000002UL;
inline constexpr CK_KEY_TYPE CKK_EC = 0x00000003UL;
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0x00000000UL;

// Attributes.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x00000000UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x00000001UL;
// Tells whether the object is visible only after login; it does not say that the object is a
// private key, which is the job of CKA_CLASS.
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x00000002UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x00000003UL;
// The content depends on the class: for an X.509 certificate it is the whole DER encoding, while
// for a private key it is secret and normally cannot be read.
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x00000011UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x00000080UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ISSUER = 0x00000081UL;
// Holds the DER encoding of the serial number, tag and length included, not just the bare digits.
inline constexpr CK_ATTRIBUTE_TYPE CKA_SERIAL_NUMBER = 0x00000082UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x00000100UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x00000101UL;
// Free bytes that by custom are equal on a private key, its public key and its certificate, which
// makes it the usual link between them. The token does not enforce the match.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x00000102UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x00000103UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SIGN = 0x00000108UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_START_DATE = 0x00000110UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_END_DATE = 0x00000111UL;
// A big-endian unsigned number. Its byte length gives the size of an RSA signature: 256 bytes for
// a 2048-bit key.
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS = 0x00000120UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS_BITS = 0x00000121UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PUBLIC_EXPONENT = 0x00000122UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EXTRACTABLE = 0x00000162UL;
// DER-encoded curve parameters, usually the object identifier of a named curve.
inline constexpr CK_ATTRIBUTE_TYPE CKA_EC_PARAMS = 0x00000180UL;
// The public point wrapped in a DER octet string. An uncompressed P-256 point has 65 bytes, so the
// attribute normally has 67, starting with 04 41.
inline constexpr CK_ATTRIBUTE_TYPE CKA_EC_POINT = 0x00000181UL;
// When true, every use of the private key needs a fresh CKU_CONTEXT_SPECIFIC login.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ALWAYS_AUTHENTICATE = 0x00000202UL;
// The value is an array of mechanism types, so the number of entries is ulValueLen divided by the
// size of CK_MECHANISM_TYPE.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ALLOWED_MECHANISMS = 0x40000600UL;

// Mechanisms.
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x00000001UL;
// Raw RSA without padding, so the caller has to build the full padded block, as long as the
// modulus.
inline constexpr CK_MECHANISM_TYPE CKM_RSA_X_509 = 0x00000003UL;
inline constexpr CK_MECHANISM_TYPE CKM_SHA1_RSA_PKCS = 0x00000006UL;
// Hashes, wraps and pads in the module, so it takes the message itself. Passing a finished hash
// would sign the hash of that hash.
inline constexpr CK_MECHANISM_TYPE CKM_SHA256_RSA_PKCS = 0x00000040UL;
inline constexpr CK_MECHANISM_TYPE CKM_SHA384_RSA_PKCS = 0x00000041UL;
inline constexpr CK_MECHANISM_TYPE CKM_SHA512_RSA_PKCS = 0x00000042UL;
// The number does not follow the order of hash lengths, so a mechanism cannot be worked out by
// counting up from SHA-256.
inline constexpr CK_MECHANISM_TYPE CKM_SHA224_RSA_PKCS = 0x00000046UL;
// Takes a finished hash and returns r and s side by side at equal length, 64 bytes for P-256.
// Formats that expect a DER sequence of two integers need a conversion.
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA = 0x00001041UL;
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA_SHA1 = 0x00001042UL;
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA_SHA224 = 0x00001043UL;
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA_SHA256 = 0x00001044UL;
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA_SHA384 = 0x00001045UL;
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA_SHA512 = 0x00001046UL;

// Return values.
inline constexpr CK_RV CKR_OK = 0x00000000UL;
inline constexpr CK_RV CKR_CANCEL = 0x00000001UL;
inline constexpr CK_RV CKR_HOST_MEMORY = 0x00000002UL;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x00000003UL;
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x00000005UL;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 0x00000006UL;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x00000007UL;
inline constexpr CK_RV CKR_NO_EVENT = 0x00000008UL;
inline constexpr CK_RV CKR_NEED_TO_CREATE_THREADS = 0x00000009UL;
inline constexpr CK_RV CKR_CANT_LOCK = 0x0000000AUL;
inline constexpr CK_RV CKR_ATTRIBUTE_READ_ONLY = 0x00000010UL;
inline constexpr CK_RV CKR_ATTRIBUTE_SENSITIVE = 0x00000011UL;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x00000012UL;
inline constexpr CK_RV CKR_ATTRIBUTE_VALUE_INVALID = 0x00000013UL;
inline constexpr CK_RV CKR_ACTION_PROHIBITED = 0x0000001BUL;
inline constexpr CK_RV CKR_DATA_INVALID = 0x00000020UL;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x00000021UL;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x00000030UL;
inline constexpr CK_RV CKR_DEVICE_MEMORY = 0x00000031UL;
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x00000032UL;
inline constexpr CK_RV CKR_ENCRYPTED_DATA_INVALID = 0x00000040UL;
inline constexpr CK_RV CKR_ENCRYPTED_DATA_LEN_RANGE = 0x00000041UL;
inline constexpr CK_RV CKR_FUNCTION_CANCELED = 0x00000050UL;
inline constexpr CK_RV CKR_FUNCTION_NOT_PARALLEL = 0x00000051UL;
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x00000054UL;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x00000060UL;
inline constexpr CK_RV CKR_KEY_SIZE_RANGE = 0x00000062UL;
inline constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x00000063UL;
inline constexpr CK_RV CKR_KEY_NOT_NEEDED = 0x00000064UL;
inline constexpr CK_RV CKR_KEY_CHANGED = 0x00000065UL;
inline constexpr CK_RV CKR_KEY_NEEDED = 0x00000066UL;
inline constexpr CK_RV CKR_KEY_INDIGESTIBLE = 0x00000067UL;
inline constexpr CK_RV CKR_KEY_FUNCTION_NOT_PERMITTED = 0x00000068UL;
inline constexpr CK_RV CKR_KEY_NOT_WRAPPABLE = 0x00000069UL;
inline constexpr CK_RV CKR_KEY_UNEXTRACTABLE = 0x0000006AUL;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x00000070UL;
inline constexpr CK_RV CKR_MECHANISM_PARAM_INVALID = 0x00000071UL;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x00000082UL;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x00000090UL;
// Comes back, for instance, when C_Sign is called after an earlier failure has already ended the
// operation.
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x00000091UL;
inline constexpr CK_RV CKR_PIN_INCORRECT = 0x000000A0UL;
inline constexpr CK_RV CKR_PIN_INVALID = 0x000000A1UL;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0x000000A2UL;
inline constexpr CK_RV CKR_PIN_EXPIRED = 0x000000A3UL;
// More tries cannot help, unlike with CKR_PIN_INCORRECT, so the two call for different advice to
// the user.
inline constexpr CK_RV CKR_PIN_LOCKED = 0x000000A4UL;
inline constexpr CK_RV CKR_SESSION_CLOSED = 0x000000B0UL;
inline constexpr CK_RV CKR_SESSION_COUNT = 0x000000B1UL;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0x000000B3UL;
inline constexpr CK_RV CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0x000000B4UL;
inline constexpr CK_RV CKR_SESSION_READ_ONLY = 0x000000B5UL;
inline constexpr CK_RV CKR_SESSION_EXISTS = 0x000000B6UL;
inline constexpr CK_RV CKR_SESSION_READ_ONLY_EXISTS = 0x000000B7UL;
inline constexpr CK_RV CKR_SESSION_READ_WRITE_SO_EXISTS = 0x000000B8UL;
inline constexpr CK_RV CKR_SIGNATURE_INVALID = 0x000000C0UL;
inline constexpr CK_RV CKR_SIGNATURE_LEN_RANGE = 0x000000C1UL;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0x000000D0UL;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0x000000D1UL;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0x000000E0UL;
inline constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0x000000E1UL;
inline constexpr CK_RV CKR_TOKEN_WRITE_PROTECTED = 0x000000E2UL;
// The session can be used as it is, since an earlier login of the same application with this token
// still holds.
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x00000100UL;
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x00000101UL;
inline constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x00000102UL;
inline constexpr CK_RV CKR_USER_TYPE_INVALID = 0x00000103UL;
inline constexpr CK_RV CKR_USER_ANOTHER_ALREADY_LOGGED_IN = 0x00000104UL;
inline constexpr CK_RV CKR_USER_TOO_MANY_TYPES = 0x00000105UL;
inline constexpr CK_RV CKR_RANDOM_NO_RNG = 0x00000121UL;
inline constexpr CK_RV CKR_DOMAIN_PARAMS_INVALID = 0x00000130UL;
inline constexpr CK_RV CKR_CURVE_NOT_SUPPORTED = 0x00000140UL;
// The needed length has been written to the length argument, so the call can be repeated with a
// larger buffer.
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x00000150UL;
inline constexpr CK_RV CKR_INFORMATION_SENSITIVE = 0x00000170UL;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x00000190UL;
// Another part of the process has started the module. Whoever gets this answer should not call
// C_Finalize, because that would stop the module for the other part as well.
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x00000191UL;
inline constexpr CK_RV CKR_MUTEX_BAD = 0x000001A0UL;
inline constexpr CK_RV CKR_MUTEX_NOT_LOCKED = 0x000001A1UL;
inline constexpr CK_RV CKR_FIPS_SELF_TEST_FAILED = 0x000001C1UL;
inline constexpr CK_RV CKR_LIBRARY_LOAD_FAILED = 0x000001C2UL;
inline constexpr CK_RV CKR_PIN_TOO_WEAK = 0x000001C3UL;
inline constexpr CK_RV CKR_PUBLIC_KEY_INVALID = 0x000001C4UL;
inline constexpr CK_RV CKR_FUNCTION_REJECTED = 0x00000200UL;
// Start of the range left to module makers. Pkcs11ResultName subtracts it, so 0x80000010 is shown
// as an offset of 0x00000010, whose meaning only the module's maker can tell.
inline constexpr CK_RV CKR_VENDOR_DEFINED = 0x80000000UL;

}  // namespace tessary::pkcs11
