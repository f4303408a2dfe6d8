/* The entries of pkcs11_layout_items.inc as p11-kit's pkcs11.h declares them: an independent
 * declaration of the PKCS#11 interface that the test compares ours with. */
#include "crypto/pkcs11/pkcs11_reference_layout.h"

#include <p11-kit/pkcs11.h>
#include <stddef.h>

const struct TessaryP11Entry kTessaryP11Reference[] = {
#define TESSARY_P11_STRUCT(type) {"sizeof " #type, sizeof(type)},
#define TESSARY_P11_FIELD(type, field) {"offsetof " #type "." #field, offsetof(type, field)},
#define TESSARY_P11_CONSTANT(name) {#name, (unsigned long)(name)},
#include "crypto/pkcs11/pkcs11_layout_items.inc"
};

const unsigned long kTessaryP11ReferenceCount =
    sizeof kTessaryP11Reference / sizeof kTessaryP11Reference[0];
