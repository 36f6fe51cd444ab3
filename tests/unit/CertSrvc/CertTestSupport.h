// What the tests of the "Cert" service share: the core on a simulated
// controller with the service started as the static list has it, values as
// text, and certificates made once with the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertSrvc/CertSrvc.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "host/inproc/SimInProcess.h"
#include "tests/unit/CryptLib/CryptTestSupport.h"

// "OMUtils", "PortCryptLib" and "Cert" on a fresh simulated controller.
class CertCore {
public:
    explicit CertCore(uint32_t a_unTraceLevel = HRLN_LVL_INFO) : m_core(a_unTraceLevel)
    {
        MCB* pMCB = m_core.Mcb();
        pMCB->PreRegisterService("XML", HRLN_XML_InitializeXMLService);
        pMCB->PreRegisterService("OMUtils", HRLN_InitializeOMUtils);
        pMCB->PreRegisterService("PortCryptLib", HRLN_PortCryptLib_Initialize);
        pMCB->PreRegisterService("Cert", InitializeCertService);
        // "Cert" first: it binds the other two as they register after it.
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "Cert", &m_pCert))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &m_pOMU))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "PortCryptLib", &m_pCrypt))) << m_core.TraceText();
    }
    ~CertCore()
    {
        HRLN_Free(Mcb(), "PortCryptLib", &m_pCrypt);
        HRLN_Free(Mcb(), "OMUtils", &m_pOMU);
        HRLN_Free(Mcb(), "Cert", &m_pCert);
    }
    CertCore(const CertCore&) = delete;
    CertCore& operator=(const CertCore&) = delete;

    MCB* Mcb() { return m_core.Mcb(); }
    TestCore& Core() { return m_core; }
    SimInProcess& Sim() { return m_sim; }
    const HRLN_CERT_IF* Cert() const { return m_pCert; }
    const HRLN_OMUTILS_IF* OMU() const { return m_pOMU; }
    const HRLN_PORTCRYPTLIB_IF* Crypt() const { return m_pCrypt; }

    // A handle from data of a kind (a failure answers null and reports the code).
    CertHandle Load(const std::string& a_data, uint32_t a_unKind = HRLN_CERT_KIND_PEM, HRESULT32* a_pResult = nullptr)
    {
        const MSTR mstrData = View(a_data);
        CertHandle hCert = nullptr;
        const HRESULT32 result = m_pCert->LoadCertFromBuffer(&mstrData, nullptr, a_unKind, &hCert);
        if (a_pResult != nullptr) {
            *a_pResult = result;
        } else {
            EXPECT_EQ(result, 0x0000011Au) << m_core.TraceText();
        }
        return hCert;
    }

    // A value as text: texts as they are, arrays joined with "|", numbers in
    // decimal, byte strings as "bytes:" and hexadecimal, times as "time:" and
    // y-m-d h:m:s, booleans as "bool:" and 0 or 1.
    std::string ValueText(const HRLN_OMU_VALUE& a_value)
    {
        void* pvRaw = nullptr;
        uint32_t unLength = 0;
        uint32_t unType = 0;
        if (HRLN_IS_ERROR(m_pOMU->GetRawValueEx(&a_value, &pvRaw, &unLength, &unType))) {
            return "<none>";
        }
        switch (unType) {
        case HRLN_VT_LPSTR:
            return std::string(static_cast<const char*>(pvRaw), unLength);
        case HRLN_VT_SIZET:
            return std::to_string(*static_cast<const size_t*>(pvRaw));
        case HRLN_VT_BOOL:
            return "bool:" + std::to_string(*static_cast<const uint32_t*>(pvRaw));
        case HRLN_VT_BINARY_STRING: {
            const MSTR* pmstr = static_cast<const MSTR*>(pvRaw);
            return "bytes:" + ToHex(reinterpret_cast<const uint8_t*>(pmstr->strContent), pmstr->unLength);
        }
        case HRLN_VT_ARRAY: {
            const auto* pArray = static_cast<const HRLN_OMU_ARRAY*>(pvRaw);
            const auto* apstr = static_cast<char* const*>(pArray->RawArray);
            std::string text;
            for (uint32_t i = 0; i + pArray->unLowerBound <= pArray->unUpperBound; ++i) {
                text += (i > 0 ? "|" : "") + std::string(apstr[i]);
            }
            return text;
        }
        case HRLN_VT_LOCALTIME: {
            HRLN_TIME t{};
            Mcb()->pTimer->UnPack(static_cast<const HRLN_TIME_PACKED*>(pvRaw), &t);
            char strTime[80];
            std::snprintf(strTime, sizeof(strTime), "time:%04d-%02d-%02d %02d:%02d:%02d", t.nYear + 1600, t.nMonth + 1, t.nDay + 1,
                          t.nHour, t.nMinute, t.nSecond);
            return strTime;
        }
        default:
            return "<type " + std::to_string(unType) + ">";
        }
    }

    // A field by id as text; the code goes to a_pResult when given, else must be success.
    std::string Field(CertHandle a_hCert, uint32_t a_unFieldId, uint32_t a_unSubFieldId = 0, uint32_t a_unIndex = 0,
                      HRESULT32* a_pResult = nullptr)
    {
        HRLN_OMU_VALUE value{};
        const HRESULT32 result = m_pCert->GetFieldValueById(a_hCert, a_unFieldId, a_unSubFieldId, a_unIndex, &value);
        if (a_pResult != nullptr) {
            *a_pResult = result;
        } else {
            EXPECT_EQ(result, 0x0000011Au) << std::hex << a_unFieldId << "/" << a_unSubFieldId << "\n" << m_core.TraceText();
        }
        const std::string text = HRLN_IS_ERROR(result) ? "<error>" : ValueText(value);
        m_pOMU->CleanupValue(&value);
        return text;
    }

    // An export as bytes (empty on failure, the code in a_pResult).
    std::string Export(CertHandle a_hCert, uint32_t a_unKind, const char* a_strPassword = nullptr, HRESULT32* a_pResult = nullptr)
    {
        MSTR* pmstr = nullptr;
        const HRESULT32 result = m_pCert->ExportCert(a_hCert, a_unKind, a_strPassword, &pmstr);
        if (a_pResult != nullptr) {
            *a_pResult = result;
        } else {
            EXPECT_EQ(result, 0x00000114u) << m_core.TraceText();
        }
        const std::string bytes = pmstr != nullptr ? std::string(pmstr->strContent, pmstr->unLength) : std::string();
        Mcb()->pString->Free(&pmstr);
        return bytes;
    }

private:
    SimInProcess m_sim;
    TestCore m_core;
    const HRLN_CERT_IF* m_pCert = nullptr;
    const HRLN_OMUTILS_IF* m_pOMU = nullptr;
    const HRLN_PORTCRYPTLIB_IF* m_pCrypt = nullptr;
};

// A handle freed at the end of the scope.
class CertHolder {
public:
    CertHolder(const HRLN_CERT_IF* a_pCert, CertHandle a_hCert) : m_pCert(a_pCert), m_hCert(a_hCert) {}
    ~CertHolder() { m_pCert->FreeCert(&m_hCert); }
    CertHolder(const CertHolder&) = delete;
    CertHolder& operator=(const CertHolder&) = delete;
    CertHandle get() const { return m_hCert; }
    CertHandle* out() { return &m_hCert; }

private:
    const HRLN_CERT_IF* m_pCert;
    CertHandle m_hCert;
};

// Certificates made once per test program: a root CA, an intermediate CA and
// a leaf with a 20-byte serial and three extensions, their keys (the leaf's also
// DES-encrypted), PKCS#12 containers of the chain (modern and legacy), and a CA
// named "../evil".
class CertFiles {
public:
    static const CertFiles& Get()
    {
        static const CertFiles s_files;
        return s_files;
    }

    std::string Path(const std::string& a_name) const { return m_dir / a_name; }
    std::string Read(const std::string& a_name) const { return ReadFile(m_dir / a_name); }
    // Runs an openssl command in the folder; its output.
    std::string OpenSsl(const std::string& a_args, int* a_pnStatus = nullptr) const
    {
        std::string output;
        const int nStatus = RunCommand("cd " + Path("") + " && openssl " + a_args, &output);
        if (a_pnStatus != nullptr) {
            *a_pnStatus = nStatus;
        } else {
            EXPECT_EQ(nStatus, 0) << a_args << "\n" << output;
        }
        return output;
    }

    static constexpr const char* kPassword = "secret";

private:
    CertFiles()
    {
        WriteFile(m_dir / "ca.ext", "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = keyCertSign, cRLSign\n");
        WriteFile(m_dir / "leaf.ext",
                  "[leaf]\nkeyUsage = digitalSignature, keyEncipherment\nsubjectAltName = DNS:drive.local, IP:192.168.0.1\n"
                  "extendedKeyUsage = serverAuth, clientAuth\nsubjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n");
        OpenSsl("req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 "
                "-subj '/DC=example/DC=com/O=Acme/CN=Test Root'");
        OpenSsl("req -new -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj '/O=Acme/CN=Test Intermediate'");
        OpenSsl("x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -extfile ca.ext -extensions ca "
                "-out inter.pem");
        OpenSsl("req -new -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/C=DE/O=Acme/CN=leaf.example'");
        OpenSsl("x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 0x0102030405060708090a0b0c0d0e0f1011121314 "
                "-days 365 -extfile leaf.ext -extensions leaf -out leaf.pem");
        WriteFile(m_dir / "chain.pem", Read("inter.pem") + Read("root.pem"));
        OpenSsl("pkcs12 -export -in leaf.pem -inkey leaf.key -certfile chain.pem -passout pass:secret -out chain.p12");
        OpenSsl("pkcs12 -export -legacy -in leaf.pem -inkey leaf.key -certfile chain.pem -passout pass:secret -out legacy.p12");
        OpenSsl("pkey -in leaf.key -des -traditional -passout pass:secret -provider legacy -provider default -out legacy.key");
        OpenSsl("req -x509 -newkey rsa:2048 -nodes -keyout evil.key -out evil.pem -days 30 -subj '/CN=..\\/evil'");
        OpenSsl("x509 -req -in leaf.csr -CA evil.pem -CAkey evil.key -set_serial 3 -days 30 -out evilleaf.pem");
        OpenSsl("pkcs12 -export -in evilleaf.pem -inkey leaf.key -certfile evil.pem -passout pass:secret -out evil.p12");
    }

    ScratchDir m_dir;
};

// A creation parameter viewing a caller's text (which must outlive it).
inline CertParamEntry Param(uint32_t a_unId, const char* a_strValue)
{
    return CertParamEntry{a_unId, MSTR_View(a_strValue)};
}

// The lines of an openssl output that begin with a_prefix (after blanks), rest of the line.
inline std::string LineAfter(const std::string& a_output, const std::string& a_prefix)
{
    size_t unPos = 0;
    while (unPos < a_output.size()) {
        size_t unEnd = a_output.find('\n', unPos);
        if (unEnd == std::string::npos) {
            unEnd = a_output.size();
        }
        std::string line = a_output.substr(unPos, unEnd - unPos);
        const size_t unStart = line.find_first_not_of(' ');
        if (unStart != std::string::npos && line.compare(unStart, a_prefix.size(), a_prefix) == 0) {
            return line.substr(unStart + a_prefix.size());
        }
        unPos = unEnd + 1;
    }
    return "<missing " + a_prefix + ">";
}
