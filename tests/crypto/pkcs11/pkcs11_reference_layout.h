/* One named number of the PKCS#11 interface (a size, an offset or a constant). */
#ifndef TESSARY_PKCS11_REFERENCE_LAYOUT_H
#define TESSARY_PKCS11_REFERENCE_LAYOUT_H

#ifdef __cplusplus
extern "C" {
#endif

struct TessaryP11Entry {
    const char* Name;
    unsigned long Value;
};

/* The reference values, taken from p11-kit's pkcs11.h. */
extern const struct TessaryP11Entry kTessaryP11Reference[];
extern const unsigned long kTessaryP11ReferenceCount;

#ifdef __cplusplus
}
#endif

#endif
