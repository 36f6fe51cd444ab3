// The safety commissioning wizard: for a step key "s_*" the safety parameters
// of the step, single bits of the safety control and status words and the
// derived members (selected functions, SBC, warm start, F-DI, PROFIsafe, the
// online diagnostics); and the operations with which the wizard changes the
// safety settings, each answering {"prmObjRes":<host result>}.
// ContentStatusWords answers the page "d_statuswords".
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentParamPage.h"

class ContentSafetyCommissioning : public ContentParamPage {
public:
    // Bits of p9604 per safety function.
    static constexpr uint32_t FUNCTION_MASK = 0x401907;

    using ContentParamPage::ContentParamPage;

    char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) override;
    static std::span<const PageTable> steps();

    // ---- operations, in the order of the wizard's interface ----
    // p9604 into the edited functions, the seven function bits cleared.
    bool initSFunctions();
    // Selects a function by its name ("sto", "sbc", "ss1", "sls", "sdi", "ssm", "smt").
    bool setSFunction(const char* a_strName);
    // Writes the edited functions to p9604 when the last access succeeded.
    char* finalizeSFunction();
    // "start", "fdi", "profisafe", "controlparamreset" or a parameter key
    // ("p9603", "9531[2]", "p10000.1"); a_unStatus 1 for a key that is none, 2
    // for a failed write.
    char* setSafetyParameter(const char* a_strKey, const char* a_strValue, uint32_t& a_unStatus);
    char* refuseRequest();
    // 1 for the commands, 11 "devicename", 5 "macro", the format of a
    // described parameter key, else 0.
    uint32_t getKeyKind(const char* a_strKey);
    // Writes the signal source of a sink ("p10022[0]") its own value again.
    char* setBicoParameter(const char* a_strKey, uint32_t& a_unStatus);

    uint32_t functionBitfield() const { return m_sFunctionBitfield; }

private:
    struct ParsedKey {
        int32_t lParam = 0;
        webstl::string index;
        webstl::string bit;
    };
    // A parameter key of the form "[p]<number>[[<index>]][.<bit>]", rebuilt to check it.
    bool parseParamKey(const char* a_strKey, ParsedKey& a_key) const;
    bool writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer) override;
    void writeFunctionsArray(ContentJsonWriter& a_writer);
    void writeFdi(ContentJsonWriter& a_writer);
    void writeControlWordBlock(ContentJsonWriter& a_writer);
    void writeSs1Block(ContentJsonWriter& a_writer);
    void writeSbcActive(ContentJsonWriter& a_writer);
    void writeDiagnostics(ContentJsonWriter& a_writer);
    void writeFunctionsStatus(uint32_t a_unStatus, ContentJsonWriter& a_writer);
    void writeChecksumBlock(const char* a_strKey, uint32_t a_unIndex, ContentJsonWriter& a_writer);
    // Bit a_unBit of a parameter (32 bits) as a bare number, or the error member a_strErrorKey.
    void writeFlag(const char* a_strKey, uint16_t a_unParam, uint32_t a_unBit, const char* a_strErrorKey,
                   ContentJsonWriter& a_writer);
    uint32_t writeFdiValue(uint32_t a_unValue);
    void controlParamReset();
    char* answer();

    uint32_t m_sFunctionBitfield = 0;
};

class ContentStatusWords : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;
    char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) override;
};
