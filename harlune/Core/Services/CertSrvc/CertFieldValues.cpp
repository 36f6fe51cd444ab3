// The value of a certificate field by id: the parts every certificate has
// (version, serial, names, validity, key, signature, thumbprint) and the
// extensions, as text, in list form or in native form.
#include <cstdio>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Longest object text written (a dotted number or a long name).
constexpr int HRLN_CERT_OBJECT_TEXT = 80;

// Mem texts gathered for an array or a joined list; what is not handed over
// is freed with the list.
class CertTextList {
public:
    // A list goes through Reserve once, then Take or Add for each text, then at most one of
    // ToArray or ToMultiValue. When a step fails the list is simply left to go out of scope, and
    // the destructor frees the texts gathered so far.
    CertTextList() = default;
    ~CertTextList()
    {
        // Only the first m_unCount slots hold texts. After a hand-over Release has set the count
        // to 0 and the array pointer to null, so nothing that was given away is freed a second
        // time here.
        for (uint32_t i = 0; i < m_unCount; ++i) {
            HRLN_CERT_Mem()->Free(m_apstrTexts[i]);
        }
        HRLN_CERT_Mem()->Free(m_apstrTexts);
    }
    // Copying is ruled out because two lists holding the same array would both free it.
    CertTextList(const CertTextList&) = delete;
    CertTextList& operator=(const CertTextList&) = delete;

    // Must come before the first Take. A capacity of 0 still allocates one slot, so a null pointer
    // here means that memory ran out and not that the list is empty; m_unCapacity stays 0, though,
    // and Take then accepts nothing.
    HRESULT32 Reserve(uint32_t a_unCapacity)
    {
        m_apstrTexts = static_cast<char**>(HRLN_CERT_Mem()->NewZeroed((a_unCapacity > 0 ? a_unCapacity : 1) * sizeof(char*)));
        m_unCapacity = a_unCapacity;
        if (m_apstrTexts == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "ppstrArr");
        }
        return CERT_OK;
    }
    // Takes a Mem text (freed here when there is no room).
    HRESULT32 Take(char* a_pstrText)
    {
        // A null text stands for a failed allocation in the caller, which is why Add can pass the
        // result of NewStringFromBuffer on unchecked. The list owns a_pstrText from the moment of
        // the call, on failure too, so callers must not free it afterwards.
        if (a_pstrText == nullptr || m_unCount >= m_unCapacity) {
            HRLN_CERT_Mem()->Free(a_pstrText);
            HRLN_FAIL_MEMORY(MODULE_CERT, "pstrValue");
        }
        m_apstrTexts[m_unCount++] = a_pstrText;
        return CERT_OK;
    }
    // Copies a text that belongs to someone else, such as a name from a static map. Texts already
    // allocated with Mem go straight to Take.
    HRESULT32 Add(const char* a_pchText, uint32_t a_unLength)
    {
        return Take(HRLN_CERT_Mem()->NewStringFromBuffer(a_pchText, a_unLength));
    }
    uint32_t Count() const { return m_unCount; }
    // The texts go to the value (also when that fails).
    HRESULT32 ToArray(HRLN_OMU_VALUE* a_pValue)
    {
        // The count is read before Release, which sets it to 0. Written inside the call, the count
        // could be evaluated after Release and an empty array would be passed on.
        const uint32_t unCount = m_unCount;
        return HRLN_CERT_TextsToArray(Release(), unCount, a_pValue);
    }
    HRESULT32 ToMultiValue(uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
    {
        const uint32_t unCount = m_unCount;
        return HRLN_CERT_SetMultiValueString(Release(), unCount, a_unForm, a_pValue);
    }

private:
    // Gives up ownership of the array and its texts. m_unCapacity is left as it was, so the list
    // must not take further texts after this.
    char** Release()
    {
        char** apstrTexts = m_apstrTexts;
        m_apstrTexts = nullptr;
        m_unCount = 0;
        return apstrTexts;
    }

    char** m_apstrTexts = nullptr;
    uint32_t m_unCapacity = 0;
    uint32_t m_unCount = 0;
};

// The adapter is used without a null check throughout the helpers. They are local to this unit and
// are reached through HRLN_CERT_GetFieldValueById, which checks the pointer before it calls any of
// them.
const HRLN_PORTCRYPTLIB_IF* Crypt()
{
    return HRLN_CERTS_g_pCryptLib;
}

// A text of the library or the certificate as a Mem text: BMP and universal
// strings are converted to UTF-8 first.
HRESULT32 HRLN_CERT_Asn1Text(const ASN1_STRING* a_pString, char** a_ppstrText, uint32_t* a_punLength)
{
    *a_ppstrText = nullptr;
    *a_punLength = 0;
    // Type, data pointer and length are fetched together. The data pointer is only borrowed from
    // the string, so the text has to be copied before it is returned.
    HRLN_ASN1_STRING_INFO info{};
    if (Crypt()->ASN1_STRING_get(a_pString, &info) == 0) {
        return CERT_NOT_FOUND;
    }
    const char* pchText = reinterpret_cast<const char*>(info.pbyData);
    int nLength = info.nLength;
    unsigned char* pstrAllocated = nullptr;
    // BMP strings use two bytes per character and universal strings four. "Ab" as a BMP string is
    // 00 41 00 62, and copied unchanged it would end at its first byte when read as a C text;
    // converted it is the two bytes 41 62. Strings of other types are copied byte for byte.
    if (info.nType == V_ASN1_BMPSTRING || info.nType == V_ASN1_UNIVERSALSTRING) {
        nLength = Crypt()->ASN1_STRING_to_UTF8(&pstrAllocated, a_pString);
        if (nLength < 0 || pstrAllocated == nullptr) {
            HRLN_FAIL(HRLN_LVL_WARNING, CERT_FAILED, "pstrAllocated was HRLN_NULL ASN1_STRING_to_UTF8 failed\n");
        }
        pchText = reinterpret_cast<const char*>(pstrAllocated);
    }
    // Both kinds of source end up in Mem memory, so the caller has one way to free the text
    // whether or not the library converted it.
    char* pstrText = HRLN_CERT_Mem()->NewStringFromBuffer(pchText != nullptr ? pchText : "", static_cast<uint32_t>(nLength));
    // The converted buffer belongs to the OpenSSL allocator and not to Mem. It is released before
    // the copy is checked, so that the out-of-memory return does not leak it.
    if (pstrAllocated != nullptr) {
        Crypt()->OPENSSL_free(pstrAllocated);
    }
    if (pstrText == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pstrValue");
    }
    *a_ppstrText = pstrText;
    *a_punLength = static_cast<uint32_t>(nLength);
    return CERT_OK;
}

// Ownership of the text passes to HRLN_CERT_SetOwnedText, so nothing is freed here whatever that
// call answers. On an error from HRLN_CERT_Asn1Text there is no text to hand over.
HRESULT32 HRLN_CERT_Asn1TextValue(const ASN1_STRING* a_pString, HRLN_OMU_VALUE* a_pValue)
{
    char* pstrText = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = HRLN_CERT_Asn1Text(a_pString, &pstrText, &unLength);
    return HRLN_IS_ERROR(result) ? result : HRLN_CERT_SetOwnedText(a_pValue, pstrText, unLength);
}

// Takes the content bytes as they are, without the character conversion of HRLN_CERT_Asn1Text. It
// serves binary values such as key identifiers and signatures, and a_unForm decides how
// HRLN_CERT_ByteArray2Hex presents them.
HRESULT32 HRLN_CERT_Asn1BytesValue(const ASN1_STRING* a_pString, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_ASN1_STRING_INFO info{};
    if (Crypt()->ASN1_STRING_get(a_pString, &info) == 0) {
        return CERT_NOT_FOUND;
    }
    return HRLN_CERT_ByteArray2Hex(info.pbyData, static_cast<uint32_t>(info.nLength), a_unForm, a_pValue);
}

// The content bytes of an object identifier from its dotted form.
uint32_t HRLN_CERT_EncodeOid(const char* a_strDotted, uint8_t* a_pbyOut, uint32_t a_unSize)
{
    // Reads at most 64 numbers separated by dots and stops at the first character after a number
    // that is not a dot.
    uint64_t aullArcs[64];
    uint32_t unArcs = 0;
    const char* pch = a_strDotted;
    while (*pch != '\0' && unArcs < std::size(aullArcs)) {
        char* pchEnd = nullptr;
        aullArcs[unArcs++] = std::strtoull(pch, &pchEnd, 10);
        pch = *pchEnd == '.' ? pchEnd + 1 : pchEnd;
        if (*pchEnd != '.' ) {
            break;
        }
    }
    uint32_t unPos = 0;
    // The first two arcs share one number, 40 * first + second, so with two or more arcs the loop
    // starts at index 1. For "1.2.840.113549" the numbers encoded are 1 * 40 + 2 = 42, then 840
    // and 113549. A lone arc is encoded by itself, and an empty text gives no bytes.
    for (uint32_t i = unArcs >= 2 ? 1 : 0; i < unArcs; ++i) {
        const uint64_t ullArc = i == 1 ? aullArcs[0] * 40 + aullArcs[1] : aullArcs[i];
        // Ten groups of 7 bits hold 70 bits, enough for a 64-bit arc.
        uint8_t aby[10];
        uint32_t unBytes = 0;
        uint64_t ull = ullArc;
        // Splits the number into 7-bit groups, lowest group first. The do-while makes an arc of 0
        // produce one zero byte instead of none. 840 is 6 * 128 + 72, so aby becomes 0x48, 0x06.
        do {
            aby[unBytes++] = static_cast<uint8_t>(ull & 0x7F);
            ull >>= 7;
        } while (ull != 0 && unBytes < sizeof(aby));
        // Writes the groups in reverse, highest first, with the top bit set on all but the last
        // one to mark that more follow. 840 comes out as 86 48 and 113549 as 86 F7 0D. Writing
        // stops when a_unSize bytes are filled, and the return value counts the bytes really
        // written.
        for (uint32_t k = unBytes; k-- > 0 && unPos < a_unSize;) {
            a_pbyOut[unPos++] = static_cast<uint8_t>(aby[k] | (k > 0 ? 0x80 : 0));
        }
    }
    return unPos;
}

// An object as its long name or dotted number; in native form its encoded
// bytes as hexadecimal text.
HRESULT32 HRLN_CERT_ObjectValue(const ASN1_OBJECT* a_pObject, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    // The object may be missing when the library found no such part, for example the algorithm
    // looked up in HRLN_CERT_PubkeyValue.
    if (a_pObject == nullptr) {
        return CERT_NOT_FOUND;
    }
    char strText[HRLN_CERT_OBJECT_TEXT] = "";
    const bool bNative = (a_unForm & HRLN_CERT_FORM_NATIVE) != 0;
    // The last argument of OBJ_obj2txt forces the dotted number. Native form needs it, because
    // HRLN_CERT_EncodeOid can only parse digits and dots; otherwise OpenSSL gives the name it
    // knows and falls back to the dotted number for unknown objects.
    const int nLength = Crypt()->OBJ_obj2txt(strText, sizeof(strText), a_pObject, bNative ? 1 : 0);
    if (nLength < 0) {
        return CERT_FAILED;
    }
    if (!bNative) {
        return HRLN_CERT_SetCopiedText(a_pValue, strText, HRLN_strlen(strText));
    }
    // An arc never needs more encoded bytes than it has decimal digits, so a buffer as large as
    // the text buffer is enough.
    uint8_t abyOid[HRLN_CERT_OBJECT_TEXT];
    const uint32_t unOid = HRLN_CERT_EncodeOid(strText, abyOid, sizeof(abyOid));
    // The native flag has done its work by now and is removed, so that HRLN_CERT_ByteArray2Hex
    // sees only the remaining form bits.
    return HRLN_CERT_ByteArray2Hex(abyOid, unOid, a_unForm & ~HRLN_CERT_FORM_NATIVE, a_pValue);
}

// CONF_VALUE entries as an array of "name:value" texts.
HRESULT32 HRLN_CERT_STACK2Array(const OPENSSL_STACK* a_pStack, HRLN_OMU_VALUE* a_pValue)
{
    const int nCount = Crypt()->OPENSSL_sk_num(HRLN_STACK_CONF_VALUE, a_pStack);
    // OpenSSL answers -1 for a null stack, so a missing list and an empty one both end as
    // CERT_NOT_FOUND, and the cast below never sees a negative count.
    if (nCount <= 0) {
        return CERT_NOT_FOUND;
    }
    CertTextList texts;
    HRESULT32 result = texts.Reserve(static_cast<uint32_t>(nCount));
    for (int i = 0; i < nCount && !HRLN_IS_ERROR(result); ++i) {
        char* pstrEntry = nullptr;
        // ConfVal2String allocates the entry text and texts.Take receives it. An error from the
        // adapter gets this module's id, while an error from Take already carries it.
        result = Crypt()->ConfVal2String(static_cast<const CONF_VALUE*>(Crypt()->OPENSSL_sk_value(HRLN_STACK_CONF_VALUE, a_pStack, i)),
                                         &pstrEntry);
        result = HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_CERT) : texts.Take(pstrEntry);
    }
    return HRLN_IS_ERROR(result) ? result : texts.ToArray(a_pValue);
}

// ---- names -------------------------------------------------------------------------------

HRESULT32 HRLN_CERT_NameValue(const X509_NAME* a_pName, uint32_t a_unSubFieldId, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    // The whole name is asked for rather than one entry. The library writes one entry per line,
    // and list form turns that into a path: "C=DE\nCN=Test" becomes "/C=DE/CN=Test".
    if (a_unSubFieldId == HRLN_CERT_NAME_DIRNAME) {
        HRLN_CERT_OSSL_TEXT_PTR pstrLines(Crypt()->X509_NAME_oneline(a_pName, nullptr, 0, HRLN_NAME_ONE_ENTRY_PER_LINE));
        if (pstrLines == nullptr) {
            return CERT_FAILED;
        }
        const bool bList = (a_unForm & HRLN_CERT_FORM_LIST) != 0;
        const uint32_t unLines = HRLN_strlen(pstrLines.get());
        // Two bytes on top of the lines: one for the leading slash of list form and one for the
        // terminator. Replacing a line feed by a slash does not change the length, so 12
        // characters need at most 14 bytes.
        auto* pstrText = static_cast<char*>(HRLN_CERT_Mem()->New(unLines + 2));
        if (pstrText == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "pstrValue");
        }
        uint32_t unPos = 0;
        if (bList) {
            pstrText[unPos++] = '/';
        }
        for (uint32_t i = 0; i < unLines; ++i) {
            pstrText[unPos++] = bList && pstrLines.get()[i] == '\n' ? '/' : pstrLines.get()[i];
        }
        pstrText[unPos] = '\0';
        return HRLN_CERT_SetOwnedText(a_pValue, pstrText, unPos);
    }
    const int nNid = Crypt()->NameEntry2NID(a_unSubFieldId);
    if (nNid == NID_undef) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "(iNID == HRLN_NID_undef) was TRUE:\n    Undefined name field ID!\n");
    }
    // A name usually holds several domain components, one for each label of the domain, so they
    // are returned as an array in the order of the name, even when there is just one. Other
    // entries give a single text.
    if (a_unSubFieldId == HRLN_CERT_NAME_DOMAIN_COMPONENT) {
        uint32_t unCount = 0;
        // The search begins after the index passed in, so -1 starts at the first entry and passing
        // the last hit finds the next one. This pass only counts, to give the list its exact
        // capacity; the second pass walks the same indexes.
        for (int i = Crypt()->X509_NAME_get_index_by_NID(a_pName, nNid, -1); i >= 0;
             i = Crypt()->X509_NAME_get_index_by_NID(a_pName, nNid, i)) {
            ++unCount;
        }
        if (unCount == 0) {
            return CERT_NOT_FOUND;
        }
        CertTextList texts;
        HRESULT32 result = texts.Reserve(unCount);
        for (int i = Crypt()->X509_NAME_get_index_by_NID(a_pName, nNid, -1); i >= 0 && !HRLN_IS_ERROR(result);
             i = Crypt()->X509_NAME_get_index_by_NID(a_pName, nNid, i)) {
            char* pstrText = nullptr;
            uint32_t unLength = 0;
            // The entry and its data belong to the name and are not freed. Only the converted copy
            // is owned here, and it goes to the list at once.
            result = HRLN_CERT_Asn1Text(Crypt()->X509_NAME_ENTRY_get_data(Crypt()->X509_NAME_get_entry(a_pName, i)), &pstrText,
                                        &unLength);
            result = HRLN_IS_ERROR(result) ? result : texts.Take(pstrText);
        }
        return HRLN_IS_ERROR(result) ? result : texts.ToArray(a_pValue);
    }
    // Only the first entry of this kind is returned when a name repeats it.
    const int nIndex = Crypt()->X509_NAME_get_index_by_NID(a_pName, nNid, -1);
    if (nIndex < 0) {
        return CERT_NOT_FOUND;
    }
    const ASN1_STRING* pASN1 = Crypt()->X509_NAME_ENTRY_get_data(Crypt()->X509_NAME_get_entry(a_pName, nIndex));
    if (pASN1 == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pASN1 was HRLN_NULL name entry is zero\n");
    }
    return HRLN_CERT_Asn1TextValue(pASN1, a_pValue);
}

// ---- the parts of every certificate ----------------------------------------------------

HRESULT32 HRLN_CERT_ValidityValue(X509* a_pX509, uint32_t a_unSubFieldId, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    const ASN1_TIME* pTime = nullptr;
    switch (a_unSubFieldId) {
    case HRLN_CERT_VALIDITY_NOT_BEFORE:
        pTime = Crypt()->X509_get0_notBefore(a_pX509);
        break;
    case HRLN_CERT_VALIDITY_NOT_AFTER:
        pTime = Crypt()->X509_get0_notAfter(a_pX509);
        break;
    default:
        HRLN_FAIL(HRLN_LVL_INFO, CERT_NULL_PARAM, "Unknown VALIDITY subfield ID: %zu\n", static_cast<size_t>(a_unSubFieldId));
    }
    HRLN_ASN1_STRING_INFO info{};
    // An empty time counts as missing, so it is answered with CERT_NOT_FOUND and does not reach
    // the conversion, whose failure is logged as an error in the data.
    if (Crypt()->ASN1_STRING_get(pTime, &info) == 0 || info.nLength == 0) {
        return CERT_NOT_FOUND;
    }
    HRLN_TIME tTime{};
    HRLN_TIME_PACKED tPacked{};
    // Conversion takes two steps, from ASN.1 time to time fields and from there to packed time.
    // Both share one error exit, and Pack runs only when the fields are filled.
    HRESULT32 result = HRLN_CERT_ASN1Time2SysTime(pTime, &tTime);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_Timer()->Pack(&tTime, &tPacked);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_CERT), " Failed: cannot convert time value\n");
    }
    // Native form hands out the packed time itself as one HRLN_VT_LOCALTIME element; otherwise the
    // timer service formats the same packed time as text.
    if ((a_unForm & HRLN_CERT_FORM_NATIVE) != 0) {
        return HRLN_RETAG(HRLN_CERTS_g_pOMUtils->InitValue(a_pValue, &tPacked, sizeof(tPacked), HRLN_VT_LOCALTIME, 1, 0), MODULE_CERT);
    }
    char strTime[HRLN_TIME_MAX_TIME_STRING] = "";
    // unSize passes the buffer size by pointer. The length of the result is measured with
    // HRLN_strlen afterwards and is not taken from unSize.
    uint32_t unSize = sizeof(strTime);
    result = HRLN_CERT_Timer()->ToStringBufferP(&tPacked, strTime, &unSize);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_CERT), " Failed: cannot convert time value\n");
    }
    return HRLN_CERT_SetCopiedText(a_pValue, strTime, HRLN_strlen(strTime));
}

HRESULT32 HRLN_CERT_PubkeyValue(X509* a_pX509, uint32_t a_unSubFieldId, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    // The key is decoded before the subfield is looked at, so a key the library cannot decode
    // makes the algorithm and the raw key unavailable too, not only the length. X509_get_pubkey
    // returns a reference of its own, which the holder releases on each return.
    HRLN_CERT_PKEY_PTR pEVPkey(Crypt()->X509_get_pubkey(a_pX509));
    if (pEVPkey == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pEVPkey was HRLN_NULL no public key\n");
    }
    switch (a_unSubFieldId) {
    case HRLN_CERT_PUBKEY_ALGORITHM: {
        ASN1_OBJECT* pAlgorithm = nullptr;
        // The algorithm object points into the certificate's key structure and must not be freed.
        // The null arguments skip the raw key bits and parameters.
        Crypt()->X509_PUBKEY_get0_param(&pAlgorithm, nullptr, nullptr, nullptr, Crypt()->X509_get_X509_PUBKEY(a_pX509));
        return HRLN_CERT_ObjectValue(pAlgorithm, a_unForm, a_pValue);
    }
    case HRLN_CERT_PUBKEY_LENGTH:
        // The length is in bits, so a key with a 2048-bit modulus gives 2048.
        return HRLN_CERT_SetNumber(a_pValue, static_cast<size_t>(Crypt()->EVP_PKEY_bits(pEVPkey.get())));
    case HRLN_CERT_PUBKEY_KEY: {
        const X509_PUBKEY* pPublicKey = Crypt()->X509_get_X509_PUBKEY(a_pX509);
        // With a null output the encoder only reports the size, and the second call below writes.
        // What is encoded is the whole public key structure, algorithm identifier included, not
        // the bare key bits.
        const int nLength = Crypt()->i2d_X509_PUBKEY(pPublicKey, nullptr);
        if (nLength <= 0) {
            return CERT_FAILED;
        }
        HRLN_CERT_MEM_TEXT_PTR pbyDer(static_cast<char*>(HRLN_CERT_Mem()->New(static_cast<uint32_t>(nLength))));
        if (pbyDer == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "pbyDer");
        }
        // The encoder moves the pointer it is given past the last byte written. It works on this
        // copy so that pbyDer still points at the start for the hexadecimal conversion and for the
        // release.
        auto* pbyOut = reinterpret_cast<unsigned char*>(pbyDer.get());
        Crypt()->i2d_X509_PUBKEY(pPublicKey, &pbyOut);
        return HRLN_CERT_ByteArray2Hex(reinterpret_cast<const uint8_t*>(pbyDer.get()), static_cast<uint32_t>(nLength), a_unForm,
                                       a_pValue);
    }
    default:
        HRLN_FAIL(HRLN_LVL_INFO, CERT_NULL_PARAM, "Unknown PUBKEY subfield ID: %zu\n", static_cast<size_t>(a_unSubFieldId));
    }
}

HRESULT32 HRLN_CERT_ThumbprintValue(CertHandle a_hCert, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    // The digest is computed on first use and kept in the handle, so reading this field can change
    // a_hCert. Code that changes the certificate behind the handle has to drop pmstrThumbPrint, or
    // the old thumbprint would still be returned.
    if (a_hCert->pmstrThumbPrint == nullptr) {
        MSTR* pmstrDer = nullptr;
        HRESULT32 result = HRLN_CERT_Export(a_hCert, HRLN_CERT_KIND_DER, nullptr, &pmstrDer);
        if (!HRLN_IS_ERROR(result)) {
            // The digest covers the DER export of the certificate. The name "SHA1" has to agree
            // with what HRLN_CERT_FieldPath reports for the thumbprint algorithm field.
            result = HRLN_CERT_MakeDigest("SHA1", reinterpret_cast<const uint8_t*>(pmstrDer->strContent), pmstrDer->unLength,
                                          &a_hCert->pmstrThumbPrint);
        }
        // The export is needed only for the digest and is released before the result is checked,
        // so both outcomes pass through here.
        HRLN_CERT_String()->Free(&pmstrDer);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CERT), " Failed: could not generate the thumbprint\n");
        }
    }
    const MSTR* pmstrThumb = a_hCert->pmstrThumbPrint;
    return HRLN_CERT_ByteArray2Hex(reinterpret_cast<const uint8_t*>(pmstrThumb->strContent), pmstrThumb->unLength, a_unForm, a_pValue);
}

HRESULT32 HRLN_CERT_FieldPath(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId, uint32_t a_unForm,
                              HRLN_OMU_VALUE* a_pValue)
{
    X509* pX509 = a_hCert->pX509Cert;
    const bool bNative = (a_unForm & HRLN_CERT_FORM_NATIVE) != 0;
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_VERSION: {
        // The certificate stores its version counted from zero: a stored 2 means version 3 and is
        // returned as the number 3 in native form or as "V3".
        const long lVersion = Crypt()->X509_get_version(pX509) + 1;
        if (bNative) {
            return HRLN_CERT_SetNumber(a_pValue, static_cast<size_t>(lVersion));
        }
        // A "V", the up to 20 characters of a 64-bit long and the terminator fit into 24 bytes, so
        // nLength is the length of the complete text.
        char strVersion[24];
        const int nLength = std::snprintf(strVersion, sizeof(strVersion), "V%ld", lVersion);
        return HRLN_CERT_SetCopiedText(a_pValue, strVersion, static_cast<uint32_t>(nLength));
    }
    case HRLN_CERT_FIELD_SERIAL: {
        const ASN1_INTEGER* pASN1String = Crypt()->X509_get_serialNumber(pX509);
        HRLN_ASN1_STRING_INFO info{};
        if (Crypt()->ASN1_STRING_get(pASN1String, &info) == 0) {
            HRLN_FAIL(HRLN_LVL_INFO, CERT_NOT_FOUND, "pASN1String was HRLN_NULL NO serial number\n");
        }
        // OpenSSL keeps the sign of an integer in its type and not in its bytes. A negative serial
        // is therefore only logged, and its bytes are returned without the sign.
        if (info.nType == V_ASN1_NEG_INTEGER) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERT, "ASN1String2ByteArray cannot handle negative integers properly!\n");
        }
        return HRLN_CERT_ByteArray2Hex(info.pbyData, static_cast<uint32_t>(info.nLength), a_unForm, a_pValue);
    }
    case HRLN_CERT_FIELD_SIGNATURE_ALGORITHM: {
        // The name is a constant of the library, so it is copied and not freed. This field ignores
        // a_unForm and is a text in native form too.
        const char* strName = Crypt()->OBJ_nid2ln(Crypt()->X509_get_signature_nid(pX509));
        if (strName == nullptr) {
            return CERT_NULL_PARAM;
        }
        return HRLN_CERT_SetCopiedText(a_pValue, strName, HRLN_strlen(strName));
    }
    case HRLN_CERT_FIELD_ISSUER:
    case HRLN_CERT_FIELD_SUBJECT: {
        const bool bIssuer = a_unFieldId == HRLN_CERT_FIELD_ISSUER;
        const X509_NAME* pName = bIssuer ? Crypt()->X509_get_issuer_name(pX509) : Crypt()->X509_get_subject_name(pX509);
        // An empty name is treated like a missing one. When the handle does not hold a full
        // certificate that is an ordinary case and gives plain CERT_NOT_FOUND; a full certificate
        // gets a result code of its own for the issuer and for the subject.
        if (pName == nullptr || Crypt()->X509_NAME_entry_count(pName) == 0) {
            if (!a_hCert->bIsFullCert) {
                return CERT_NOT_FOUND;
            }
            if (bIssuer) {
                HRLN_FAIL(HRLN_LVL_INFO, CERT_RESULT(ST_CERT_NO_ISSUER_NAME), "no issuer name\n");
            }
            HRLN_FAIL(HRLN_LVL_INFO, CERT_RESULT(ST_CERT_NO_SUBJECT_NAME), "no subject name\n");
        }
        return HRLN_CERT_NameValue(pName, a_unSubFieldId, a_unForm, a_pValue);
    }
    case HRLN_CERT_FIELD_VALIDITY:
        return HRLN_CERT_ValidityValue(pX509, a_unSubFieldId, a_unForm, a_pValue);
    case HRLN_CERT_FIELD_PUBKEY:
        return HRLN_CERT_PubkeyValue(pX509, a_unSubFieldId, a_unForm, a_pValue);
    case HRLN_CERT_FIELD_SIGNATURE:
        return HRLN_CERT_Asn1BytesValue(Crypt()->X509_get0_signature(pX509), a_unForm, a_pValue);
    case HRLN_CERT_FIELD_THUMBPRINT_ALGORITHM: {
        // Reports the digest used by HRLN_CERT_ThumbprintValue, after asking the library whether
        // it knows that digest.
        const char* strName = Crypt()->EVP_get_digestbyname("SHA1") != nullptr ? "SHA1" : "#UNKNOWN#";
        return HRLN_CERT_SetCopiedText(a_pValue, strName, HRLN_strlen(strName));
    }
    // Relies on the id filter in HRLN_CERT_GetFieldValueById: whatever has no case above is
    // answered as the thumbprint. A field id newly let through there needs its own case here.
    default:
        return HRLN_CERT_ThumbprintValue(a_hCert, a_unForm, a_pValue);
    }
}

// ---- extensions ----------------------------------------------------------------------------

// Writes the policy qualifiers as text into the stream in pUser.
void HRLN_CERT_PolicyQualifierText(uint32_t a_unKind, ExtFieldValue* a_pValue)
{
    // HRLN_CERT_ListElementValue puts its stream into pUser before it calls the library. The kinds
    // append to that one stream, so the text grows in the order in which the qualifiers are
    // reported.
    auto* pStream = static_cast<STRM*>(a_pValue->pUser);
    const HRLN_STREAM_IF* pStrm = HRLN_CERT_Stream();
    // Label and line feed are written even when the text cannot be read, so such a qualifier still
    // shows as a line with an empty value.
    const auto writeText = [&](const char* a_strLabel, const ASN1_STRING* a_pText) {
        pStrm->Write(pStream, a_strLabel, HRLN_strlen(a_strLabel));
        char* pstrText = nullptr;
        uint32_t unLength = 0;
        if (!HRLN_IS_ERROR(HRLN_CERT_Asn1Text(a_pText, &pstrText, &unLength))) {
            pStrm->Write(pStream, pstrText, unLength);
            HRLN_CERT_Mem()->Free(pstrText);
        }
        pStrm->Write(pStream, "\n", 1);
    };
    switch (a_unKind) {
    case 1:
        pStrm->Print(pStream, "User Notice:\n");
        break;
    case 2: {
        writeText("= Organization: ", static_cast<const ASN1_STRING*>(a_pValue->pItem));
        // The notice numbers come as a stack of integers and are joined with commas: 1 and 2 give
        // "Numbers: 1, 2", while a single 1 gives "Number: 1".
        const int nNumbers = Crypt()->OPENSSL_sk_num(0, a_pValue->pValues);
        pStrm->Print(pStream, "%s", nNumbers > 1 ? "Numbers: " : "Number: ");
        for (int i = 0; i < nNumbers; ++i) {
            const auto* pNumber = static_cast<const ASN1_INTEGER*>(Crypt()->OPENSSL_sk_value(0, a_pValue->pValues, i));
            pStrm->Print(pStream, "%s%ld", i > 0 ? ", " : "", Crypt()->ASN1_INTEGER_get(pNumber));
        }
        pStrm->Write(pStream, "\n", 1);
        break;
    }
    case 3:
        writeText("= Explicit Text: ", static_cast<const ASN1_STRING*>(a_pValue->pItem));
        break;
    case 4:
        writeText("CPS: ", static_cast<const ASN1_STRING*>(a_pValue->pItem));
        break;
    default:
        // The adapter hands over the qualifier's content, not its object.
        pStrm->Print(pStream, "Unknown Qualifier: \n");
        break;
    }
}

HRESULT32 HRLN_CERT_ListElementValue(X509_EXTENSION* a_pExtension, uint32_t a_unFieldId, uint32_t a_unSubFieldId,
                                     uint32_t a_unValueIndex, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    // The stream is set up before the library call because the callback fills it from there. Each
    // way out has to free it.
    STRM tStream{};
    HRLN_CERT_Stream()->InitStream(&tStream);
    ExtFieldValue tExtVal{};
    tExtVal.pfExtValueCB = HRLN_CERT_PolicyQualifierText;
    tExtVal.pUser = &tStream;
    HRESULT32 result = Crypt()->GetExtArrayFieldValue(a_pExtension, a_unFieldId, a_unSubFieldId, a_unValueIndex, &tExtVal);
    // When the library reports an error there is no field value to release, so only the stream is
    // freed on this path.
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERT_Stream()->FreeStream(&tStream);
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: could not get ext value from cryptlib\n");
    }
    // Chooses by field and subfield where the answer lies. Policy mappings are objects for either
    // subfield, and subfield 1 of the other list fields is an object too. Subfield 2 is the text
    // in pstrValue, except for certificate policies, where it is the qualifier text collected in
    // the stream.
    if (a_unFieldId == HRLN_CERT_FIELD_POLICY_MAPPINGS || a_unSubFieldId == 1) {
        result = HRLN_CERT_ObjectValue(static_cast<const ASN1_OBJECT*>(tExtVal.pItem), a_unForm, a_pValue);
    } else if (a_unSubFieldId == 2 && a_unFieldId != HRLN_CERT_FIELD_CERTIFICATE_POLICIES) {
        result = tExtVal.pstrValue != nullptr ? HRLN_CERT_SetCopiedText(a_pValue, tExtVal.pstrValue, HRLN_strlen(tExtVal.pstrValue))
                                              : CERT_NOT_FOUND;
    } else if (a_unSubFieldId == 2) {
        // A policy without qualifiers leaves the stream empty, which is reported as CERT_NOT_FOUND
        // and not as an empty text.
        result = tStream.unStreamSize > 0 ? HRLN_CERT_SetCopiedText(a_pValue, tStream.strStream, tStream.unStreamSize)
                                          : CERT_NOT_FOUND;
    } else {
        result = CERT_NOT_AVAILABLE;
    }
    // The releases come after the value has been set, since pItem and pstrValue are read while it
    // is built.
    Crypt()->FreeFieldValue(&tExtVal);
    Crypt()->FreeExtData(a_pExtension, tExtVal.pExtData);
    HRLN_CERT_Stream()->FreeStream(&tStream);
    return result;
}

// Bits named through a {name, bit, mask} map: names joined, or the OR of the masks.
HRESULT32 HRLN_CERT_BitsValue(const ASN1_BIT_STRING* a_pBits, const CertMapEntry* a_pMap, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    uint32_t unMask = 0;
    uint32_t unCount = 0;
    // A row without a name ends the map. This pass builds the mask and counts the hits, so native
    // form can answer without collecting names: hits with the masks 0x80 and 0x04 give 0x84.
    for (const CertMapEntry* pRow = a_pMap; pRow->strName != nullptr; ++pRow) {
        if (Crypt()->ASN1_BIT_STRING_get_bit(a_pBits, static_cast<int>(pRow->unNumber)) != 0) {
            unMask |= pRow->unValue;
            ++unCount;
        }
    }
    if ((a_unForm & HRLN_CERT_FORM_NATIVE) != 0) {
        return HRLN_CERT_SetNumber(a_pValue, unMask);
    }
    CertTextList texts;
    HRESULT32 result = texts.Reserve(unCount);
    for (const CertMapEntry* pRow = a_pMap; pRow->strName != nullptr && !HRLN_IS_ERROR(result); ++pRow) {
        // Rows are picked by mask here but were counted by bit above. The masks of a map must
        // therefore not overlap; a row matched only through a shared mask bit would exceed the
        // reserved capacity and make Take fail.
        if ((unMask & pRow->unValue) != 0) {
            result = texts.Add(pRow->strName, HRLN_strlen(pRow->strName));
        }
    }
    return HRLN_IS_ERROR(result) ? result : texts.ToMultiValue(a_unForm, a_pValue);
}

// Key purposes named through the extended-key-usage map by object id.
HRESULT32 HRLN_CERT_KeyPurposesValue(const OPENSSL_STACK* a_pPurposes, uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    constexpr const char* UNKNOWN = "UNKNOWN";
    const int nCount = Crypt()->OPENSSL_sk_num(HRLN_STACK_ASN1_OBJECT, a_pPurposes);
    uint32_t unFlags = 0;
    CertTextList texts;
    // A missing stack reports a negative count, which is raised to 0 so that the cast does not
    // turn it into a huge capacity.
    HRESULT32 result = texts.Reserve(static_cast<uint32_t>(nCount > 0 ? nCount : 0));
    for (int i = 0; i < nCount && !HRLN_IS_ERROR(result); ++i) {
        const auto* pObject = static_cast<const ASN1_OBJECT*>(Crypt()->OPENSSL_sk_value(HRLN_STACK_ASN1_OBJECT, a_pPurposes, i));
        const uint32_t unNid = static_cast<uint32_t>(Crypt()->OBJ_obj2nid(pObject));
        const CertMapEntry* pRow = HRLN_CERTS_g_pExtKeyUsageMap;
        // The search ends at the matching row or at the nameless end row, so pRow is valid
        // afterwards and its strName tells which case it was.
        while (pRow->strName != nullptr && pRow->unNumber != unNid) {
            ++pRow;
        }
        const char* strName = pRow->strName != nullptr ? pRow->strName : UNKNOWN;
        // An unknown purpose adds "UNKNOWN" to the list but no bit to the flags. In native form it
        // therefore leaves no trace.
        unFlags |= pRow->strName != nullptr ? pRow->unValue : 0;
        result = texts.Add(strName, HRLN_strlen(strName));
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The names gathered so far are not needed for the number and are freed with the list.
    if ((a_unForm & HRLN_CERT_FORM_NATIVE) != 0) {
        return HRLN_CERT_SetNumber(a_pValue, unFlags);
    }
    return texts.ToMultiValue(a_unForm, a_pValue);
}

// The extension printed by the library (unknown content parsed, else dumped).
HRESULT32 HRLN_CERT_PrintedValue(X509_EXTENSION* a_pExtension, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_CERT_BIO_PTR pBio = HRLN_CERT_NewGrowingBio();
    if (pBio == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pBIO");
    }
    if (Crypt()->X509V3_EXT_print(pBio.get(), a_pExtension, X509V3_EXT_PARSE_UNKNOWN, 0) != 1) {
        // The second attempt gets a fresh buffer, because a failed print may have left part of its
        // output in the first one. Assigning the new buffer releases the old.
        pBio = HRLN_CERT_NewGrowingBio();
        if (pBio == nullptr || Crypt()->X509V3_EXT_print(pBio.get(), a_pExtension, X509V3_EXT_DUMP_UNKNOWN, 0) != 1) {
            return CERT_FAILED;
        }
    }
    // The buffer must outlive this line: mstrText is not freed here, and its content is copied
    // into the value while pBio still holds it.
    const MSTR mstrText = HRLN_CERT_BioBytes(pBio.get());
    return HRLN_CERT_SetCopiedText(a_pValue, mstrText.strContent, mstrText.unLength);
}

// A single-valued extension from its decoded value.
HRESULT32 HRLN_CERT_DecodedValue(X509_EXTENSION* a_pExtension, void* a_pExtVal, uint32_t a_unFieldId, uint32_t a_unSubFieldId,
                                 uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    const bool bNative = (a_unForm & HRLN_CERT_FORM_NATIVE) != 0;
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_CERT_TYPE:
        return HRLN_CERT_BitsValue(static_cast<const ASN1_BIT_STRING*>(a_pExtVal), HRLN_CERTS_g_aCertTypeMap, a_unForm, a_pValue);
    case HRLN_CERT_FIELD_KEY_USAGE:
        return HRLN_CERT_BitsValue(static_cast<const ASN1_BIT_STRING*>(a_pExtVal), HRLN_CERTS_g_pKeyUsageMap, a_unForm, a_pValue);
    case HRLN_CERT_FIELD_SUBJECT_KEY_ID:
        return HRLN_CERT_Asn1BytesValue(static_cast<const ASN1_STRING*>(a_pExtVal), a_unForm, a_pValue);
    case HRLN_CERT_FIELD_EXT_KEY_USAGE:
        return HRLN_CERT_KeyPurposesValue(static_cast<const OPENSSL_STACK*>(a_pExtVal), a_unForm, a_pValue);
    case HRLN_CERT_FIELD_INHIBIT_ANY_POLICY:
        return HRLN_CERT_SetNumber(a_pValue, static_cast<size_t>(Crypt()->ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(a_pExtVal))));
    default:
        break;
    }
    // Relies on the numeric order of the field ids: those below HRLN_CERT_FIELD_CERT_TYPE that
    // have no case above are printed from the extension itself, and the decoded value and the
    // subfield are not used.
    if (a_unFieldId < HRLN_CERT_FIELD_CERT_TYPE) {
        return HRLN_CERT_PrintedValue(a_pExtension, a_pValue);
    }
    uint32_t unSubField = a_unSubFieldId;
    if (a_unFieldId == HRLN_CERT_FIELD_SUBJECT_ALT_NAME || a_unFieldId == HRLN_CERT_FIELD_ISSUER_ALT_NAME) {
        // The option value of a general-name kind, or 0 for every name.
        unSubField = HRLN_CERT_SUBFIELD_ALL_NAMES;
        // Callers name a kind of general name by its option value, while the library expects the
        // kind's own number. The map translates one into the other, and an option value the map
        // does not know fails before anything has been allocated.
        if (a_unSubFieldId != 0) {
            const CertMapEntry* pKind = nullptr;
            const HRESULT32 result = HRLN_CERT_GetMapEntryByValue(HRLN_CERTS_g_pGeneralNameMap, a_unSubFieldId, &pKind);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            unSubField = pKind->unNumber;
        }
    }
    ExtFieldValue tExtVal{};
    // Once this succeeds, tExtVal has to be released, so the cases below set result and break
    // instead of returning.
    HRESULT32 result = Crypt()->GetExtValue(a_pExtVal, a_unFieldId, unSubField, &tExtVal);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_CERT);
    }
    const bool bInt = (tExtVal.unFlags & EXTVAL_INT_VALID) != 0;
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_AUTH_KEY_ID:
        if (a_unSubFieldId == 2) {
            // Subfield 2 is the issuer of the authority's certificate. pValues holds general names
            // here, which i2v_GENERAL_NAMES turns into a new stack of name and value pairs; that
            // stack is owned here and freed after the array is built.
            OPENSSL_STACK* pNames = tExtVal.pValues != nullptr
                                        ? reinterpret_cast<OPENSSL_STACK*>(Crypt()->i2v_GENERAL_NAMES(
                                              nullptr, reinterpret_cast<GENERAL_NAMES*>(tExtVal.pValues), nullptr))
                                        : nullptr;
            result = pNames != nullptr ? HRLN_CERT_STACK2Array(pNames, a_pValue) : CERT_NOT_FOUND;
            Crypt()->Stack_typed_pop_free(HRLN_STACK_CONF_VALUE, pNames);
        } else {
            // The other subfields are binary, so they are given as bytes in the requested form.
            result = tExtVal.pItem != nullptr ? HRLN_CERT_Asn1BytesValue(static_cast<const ASN1_STRING*>(tExtVal.pItem), a_unForm, a_pValue)
                                              : CERT_NOT_FOUND;
        }
        break;
    case HRLN_CERT_FIELD_SUBJECT_ALT_NAME:
    case HRLN_CERT_FIELD_ISSUER_ALT_NAME:
    case HRLN_CERT_FIELD_NAME_CONSTRAINTS:
        // The flag matters: only a list marked EXTVAL_OWNS_LIST is read as name and value pairs.
        // In the authority key case the same member holds general names instead, and reading those
        // as pairs would misinterpret memory.
        if (tExtVal.pValues != nullptr && (tExtVal.unFlags & EXTVAL_OWNS_LIST) != 0) {
            result = HRLN_CERT_STACK2Array(tExtVal.pValues, a_pValue);
        } else if (tExtVal.pstrValue != nullptr) {
            result = HRLN_CERT_SetCopiedText(a_pValue, tExtVal.pstrValue, HRLN_strlen(tExtVal.pstrValue));
        } else {
            result = CERT_NOT_FOUND;
        }
        break;
    case HRLN_CERT_FIELD_BASIC_CONSTRAINTS:
        if (!bInt) {
            // Only a missing CA flag is logged. The path length is optional in this extension, so
            // its absence gives CERT_NOT_FOUND without a message.
            if (a_unSubFieldId == 1) {
                HRLN_BAILOUT(HRLN_LVL_INFO, CERT_NOT_FOUND, "tExtVal.bIntValueAvailable was FALSE:\n    missing a basicconstraint subfield\n");
            }
            result = CERT_NOT_FOUND;
        } else if (a_unSubFieldId == 1 && bNative) {
            // The boolean is handed over as a 32-bit 0 or 1, so any non-zero value of the library
            // becomes exactly 1.
            const uint32_t bCA = tExtVal.nIntValue != 0 ? 1 : 0;
            result = HRLN_RETAG(HRLN_CERTS_g_pOMUtils->InitValue(a_pValue, &bCA, sizeof(bCA), HRLN_VT_BOOL, 1, 0), MODULE_CERT);
        } else if (a_unSubFieldId == 1) {
            const char* strCA = tExtVal.nIntValue != 0 ? "TRUE" : "FALSE";
            result = HRLN_CERT_SetCopiedText(a_pValue, strCA, HRLN_strlen(strCA));
        } else {
            result = HRLN_CERT_SetNumber(a_pValue, static_cast<size_t>(tExtVal.nIntValue));
        }
        break;
    case HRLN_CERT_FIELD_POLICY_CONSTRAINTS:
        if (!bInt) {
            // Control has to continue after this macro, so that result is set and tExtVal is
            // released below.
            HRLN_BAILOUT(HRLN_LVL_INFO, CERT_NOT_FOUND, "tExtVal.bIntValueAvailable was FALSE:\n    POLICYCONSTRAINTS\n");
            result = CERT_NOT_FOUND;
        } else {
            result = HRLN_CERT_SetNumber(a_pValue, static_cast<size_t>(tExtVal.nIntValue));
        }
        break;
    default:
        result = CERT_NOT_AVAILABLE;
        break;
    }
    Crypt()->FreeFieldValue(&tExtVal);
    return result;
}

HRESULT32 HRLN_CERT_ExtensionPath(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId, uint32_t a_unValueIndex,
                                  uint32_t a_unForm, HRLN_OMU_VALUE* a_pValue)
{
    X509* pX509 = a_hCert->pX509Cert;
    // HRLN_CERT_FIELD_NONE is sorted out before the adapter is asked and takes the same error exit
    // as an id that has no extension.
    const int nNId = a_unFieldId != HRLN_CERT_FIELD_NONE ? Crypt()->Extension2NID(a_unFieldId) : NID_undef;
    if (nNId == NID_undef) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "(iNId == HRLN_NID_undef) was TRUE:\n    Undefined Cert Extension Field ID!\n");
    }
    // Finds the first extension of this type. The pointer obtained from it belongs to the
    // certificate and is not freed.
    const int nIndex = Crypt()->X509_get_ext_by_NID(pX509, nNId, -1);
    X509_EXTENSION* pExtension = nIndex >= 0 ? Crypt()->X509_get_ext(pX509, nIndex) : nullptr;
    if (pExtension == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CERT_NOT_FOUND, "pExtension was HRLN_NULL extension not found\n");
    }
    // List fields branch off before decoding because GetExtArrayFieldValue decodes the extension
    // itself and returns the decoded data in pExtData. Decoding here as well would be done twice.
    if (HRLN_CERT_IsMultiValueField(a_unFieldId)) {
        return HRLN_CERT_ListElementValue(pExtension, a_unFieldId, a_unSubFieldId, a_unValueIndex, a_unForm, a_pValue);
    }
    // The decoded value is a separate allocation, released below whatever HRLN_CERT_DecodedValue
    // answers. Fields that are merely printed have to decode here first, too.
    void* pExtVal = Crypt()->X509V3_EXT_d2i(pExtension);
    if (pExtVal == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pExtVal was HRLN_NULL extension without value!\n");
    }
    const HRESULT32 result = HRLN_CERT_DecodedValue(pExtension, pExtVal, a_unFieldId, a_unSubFieldId, a_unForm, a_pValue);
    Crypt()->FreeExtData(pExtension, pExtVal);
    return result;
}

}  // namespace

// The single way in to the field helpers above. a_unFieldId carries the field id together with the
// form flags, and a_unValueIndex matters only for list fields. On success the caller owns the
// value and cleans it up.
HRESULT32 HRLN_CERT_GetFieldValueById(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId, uint32_t a_unValueIndex,
                                      HRLN_OMU_VALUE* a_pOutValue)
{
    const HRLN_OMUTILS_IF* pOMU = HRLN_CERTS_g_pOMUtils;
    if (pOMU == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pOMUtils was HRLN_NULL OMUtils service not available\n");
    }
    HRLN_GUARD_PTR(MODULE_CERT, a_pOutValue);
    // The value is initialised before the handle is checked, so a caller can clean it up after any
    // failure from here on. Only the two checks above return with it untouched.
    pOMU->InitEmptyValue(a_pOutValue);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCert);
    X509* pOsX509Cert = a_hCert->pX509Cert;
    // A handle without a certificate goes through the guard macro when it claims to be a full
    // certificate; otherwise CERT_NULL_PARAM is returned directly.
    if (a_hCert->bIsFullCert) {
        HRLN_GUARD_PTR(MODULE_CERT, pOsX509Cert);
    } else if (pOsX509Cert == nullptr) {
        return CERT_NULL_PARAM;
    }
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    // Separates the two parts of the parameter. Bits that belong neither to the id mask nor to the
    // two form flags are dropped.
    const uint32_t unFieldId = a_unFieldId & HRLN_CERT_FIELD_ID_MASK;
    const uint32_t unForm = a_unFieldId & (HRLN_CERT_FORM_NATIVE | HRLN_CERT_FORM_LIST);
    HRESULT32 result = CERT_OK;
    // Ids 9 to 31 are extensions, 1 to 8 and the two thumbprint ids are parts of the certificate
    // itself. HRLN_CERT_FieldPath depends on this filter, since its default case answers with the
    // thumbprint.
    if (unFieldId >= 9 && unFieldId <= 31) {
        result = HRLN_CERT_ExtensionPath(a_hCert, unFieldId, a_unSubFieldId, a_unValueIndex, unForm, a_pOutValue);
    } else if ((unFieldId >= 1 && unFieldId <= 8) || unFieldId == HRLN_CERT_FIELD_THUMBPRINT_ALGORITHM ||
               unFieldId == HRLN_CERT_FIELD_THUMBPRINT) {
        result = HRLN_CERT_FieldPath(a_hCert, unFieldId, a_unSubFieldId, unForm, a_pOutValue);
    } else {
        HRLN_FAIL(HRLN_LVL_INFO, CERT_NULL_PARAM, "Unknown field ID: %zu\n", static_cast<size_t>(unFieldId));
    }
    // A helper may fail after it has begun to fill the value, so the value is cleaned here and
    // callers have nothing to release after an error.
    if (HRLN_IS_ERROR(result)) {
        pOMU->CleanupValue(a_pOutValue);
    }
    return result;
}

namespace {

// A field as text to a_fnTake (text, length), which answers the result;
// failures are reported under the store's module id.
template <class TAKE>
HRESULT32 HRLN_CERT_FieldText(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t a_unSubFieldId, uint32_t a_unValueIndex,
                              const char* a_strCaller, TAKE a_fnTake)
{
    const HRLN_OMUTILS_IF* pOMU = HRLN_CERTS_g_pOMUtils;
    if (pOMU == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, a_strCaller, CERTIO_RESULT(ST_NOT_INITIALIZED),
                     "HRLN_CERTS_g_pOMUtils was HRLN_NULL OMUtils service not availabe\n");
    }
    HRLN_OMU_VALUE tValue{};
    HRESULT32 result = HRLN_CERT_GetFieldValueById(a_hCertificate, a_unFieldId, a_unSubFieldId, a_unValueIndex, &tValue);
    // No cleanup is needed on this path, because HRLN_CERT_GetFieldValueById has already cleaned
    // the value.
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_CERTSTORE);
    }
    void* pvRaw = nullptr;
    uint32_t unLength = 0;
    uint32_t unDataType = 0;
    pOMU->GetRawValueEx(&tValue, &pvRaw, &unLength, &unDataType);
    // Only a plain text is accepted. Fields that give an array or a number, such as the domain
    // components or the key length, end here with an error and a_fnTake is not called.
    if (unDataType != HRLN_VT_LPSTR) {
        result = CERTIO_RESULT(ST_NOT_INITIALIZED);
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, a_strCaller, result, "unDataType == HRLN_VT_LPSTR was FALSE:\n    not a string.\n");
    } else {
        // The pointer refers to data inside tValue, which is cleaned up right after, so a_fnTake
        // must copy what it wants to keep.
        result = a_fnTake(static_cast<const char*>(pvRaw), unLength);
    }
    pOMU->CleanupValue(&tValue);
    return result;
}

}  // namespace

// Returns the field as a newly created MSTR that the caller has to free. The value index is fixed
// at 0, so a list field gives its first element. After any failure past the first guard
// *a_ppmstrValue is null.
HRESULT32 HRLN_CERT_GetFieldValueStringById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t a_unSubFieldId,
                                            MSTR** a_ppmstrValue)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    return HRLN_CERT_FieldText(a_hCertificate, a_unFieldId, a_unSubFieldId, 0, __func__, [&](const char* a_pchText, uint32_t a_unLength) {
        if (HRLN_IS_ERROR(HRLN_CERT_String()->CreateFromBuffer(a_pchText, a_unLength, a_ppmstrValue))) {
            *a_ppmstrValue = nullptr;
            HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "*a_ppmstrValue");
            return CERTIO_RESULT(ST_NO_MEMORY);
        }
        return CERTIO_OK;
    });
}

// Writes the field into a buffer of the caller, and the result is terminated in each case. A
// failure after the two guards leaves an empty text.
HRESULT32 HRLN_CERTSTORE_GetFieldValueById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t a_unSubFieldId,
                                           uint32_t a_unValueIndex, uint32_t a_unMaxValueSize, char* a_pstrValue)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pstrValue);
    // A size of 0 has to be refused here: there would be no room for the terminator written next,
    // and a_unMaxValueSize - 1 below would wrap around to the largest 32-bit number.
    HRLN_GUARD_SCALAR(MODULE_CERTSTORE, a_unMaxValueSize);
    a_pstrValue[0] = '\0';
    return HRLN_CERT_FieldText(a_hCertificate, a_unFieldId, a_unSubFieldId, a_unValueIndex, __func__,
                               [&](const char* a_pchText, uint32_t a_unLength) {
                                   // One byte is kept for the terminator. With a buffer of 8, a
                                   // text of 12 bytes is cut to 7, while one of 5 is copied whole;
                                   // the result is CERTIO_OK in both cases.
                                   const uint32_t unCopy = a_unLength < a_unMaxValueSize - 1 ? a_unLength : a_unMaxValueSize - 1;
                                   std::memcpy(a_pstrValue, a_pchText, unCopy);
                                   a_pstrValue[unCopy] = '\0';
                                   return CERTIO_OK;
                               });
}
