#include "backend/utils/src/contents/ContentCommunication.h"

#include <cstdio>
#include <iterator>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/utils/src/contents/ConnectionList.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using Layout = ContentCommunication::Layout;

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamTelegram = 922;
constexpr uint16_t kParamInterfaceState = 8937;
constexpr uint16_t kParamSupplementary = 60100;
constexpr uint16_t kParamReceivedWords = 2050;
constexpr uint16_t kParamSentWords = 2053;
constexpr uint16_t kParamReceivedDoubles = 2060;
constexpr uint16_t kParamSentDoubles = 2063;
constexpr uint16_t kParamSentIndices = 9768;
constexpr uint16_t kParamReceivedIndices = 9769;
constexpr uint16_t kParamHomeBits = 3925;
constexpr uint16_t kParamMotor = 302;
constexpr uint16_t kParamOpDisplay = 2;
constexpr uint16_t kOpDisplayNoMotor = 60;
constexpr uint16_t kParamAddress = 8961;
constexpr uint16_t kParamMotorType = 300;

// One row per telegram: its layout towards the drive and towards the controller.
struct TelegramRow {
    uint16_t unTelegram;
    Layout plcToDrive;
    Layout driveToPlc;
};
constexpr TelegramRow kW333Main[] = {
    {1, {2, 0x0}, {2, 0x0}},     {2, {3, 0x2}, {3, 0x2}},      {3, {4, 0x2}, {6, 0x32}},
    {4, {5, 0x2}, {9, 0x1B2}},   {5, {6, 0x32}, {6, 0x32}},    {20, {2, 0x0}, {6, 0x0}},
    {102, {5, 0x2}, {7, 0x62}},  {103, {6, 0x2}, {10, 0x362}}, {105, {7, 0x62}, {7, 0x62}},
    {352, {6, 0x0}, {6, 0x0}},   {999, {32, 0x0}, {32, 0x0}},
};
constexpr TelegramRow kW333Supplementary[] = {
    {700, {0, 0x0}, {2, 0x2}}, {701, {2, 0x0}, {4, 0x4}}, {750, {3, 0x0}, {1, 0x0}},   {30, {1, 0x0}, {1, 0x0}},
    {31, {1, 0x1}, {1, 0x1}},  {902, {2, 0x1}, {4, 0x1}}, {999, {32, 0x0}, {32, 0x0}},
};
// V515_3: the telegram's entries and mask serve both directions; the
// extension adds two double words at the end of "driveToPlc".
struct V515Row {
    uint16_t unTelegram;
    Layout layout;
    bool bExtension;
};
constexpr V515Row kV515Main[] = {
    {3, {4, 0x2}, true}, {5, {6, 0x32}, false}, {102, {5, 0x2}, true}, {105, {7, 0x62}, false}, {999, {15, 0x0}, false},
};
// The W333 supplementary rows without 999.
constexpr size_t kV515SupplementaryRows = std::size(kW333Supplementary) - 1;

struct IndexArrayRow {
    uint16_t unTelegram;
    uint8_t unSent;
    uint8_t unReceived;
};
constexpr IndexArrayRow kIndexArrays[] = {
    {30, 3, 3}, {31, 4, 4}, {900, 4, 4}, {901, 5, 7}, {902, 5, 8}, {903, 5, 7},
};

// The tables are searched from their last row to their first.
template <class Row, size_t N>
const Row* findRow(const Row (&a_rows)[N], uint16_t a_unTelegram, size_t a_unRows = N)
{
    for (size_t i = a_unRows; i-- > 0;) {
        if (a_rows[i].unTelegram == a_unTelegram) {
            return &a_rows[i];
        }
    }
    return nullptr;
}

// Adds entries to a layout; mask bits beyond its width are lost.
void append(Layout& a_layout, uint8_t a_unCount, uint32_t a_unMask, uint32_t a_unMaskBits)
{
    if (a_layout.unCount < a_unMaskBits) {
        const uint64_t ullBits = (uint64_t{a_unMask} << a_layout.unCount) & ((uint64_t{1} << a_unMaskBits) - 1);
        a_layout.unMask |= static_cast<uint32_t>(ullBits);
    }
    a_layout.unCount = static_cast<uint8_t>(a_layout.unCount + a_unCount);
}

}  // namespace

char* ContentCommunication::createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound)
{
    setKey(a_pPageKey, a_unKeyLength);
    a_unFound = 0;
    return objectContent([&](ContentJsonWriter& writer) {
        a_unFound = 1;
        if (keyEquals("p_comm")) {
            writeCommunicationSections(true, false, writer);
        } else if (contentDevice().bW333 && keyEquals("p_home")) {
            writeCommunicationSections(false, true, writer);
        } else {
            a_unFound = 0;
        }
    });
}

void ContentCommunication::writeCommunicationSections(bool a_bCommunication, bool a_bHome, ContentJsonWriter& a_writer)
{
    writeParamValue(kParamTelegram, a_writer);
    writeParamValue(kParamInterfaceState, a_writer);
    a_writer.setQuoteValues(true);
    const ContentDevice device = contentDevice();
    if (a_bCommunication) {
        uint16_t unTelegram = 0;
        if (m_paramManager->getValue(kDo, kParamTelegram, 0, unTelegram, m_unAccess) != WEB_ACC_OK) {
            unTelegram = 0;
        }
        a_writer.openLevel('[', "suppltelegrams");
        a_writer.setQuoteValues(false);
        webstl::vector<uint16_t> supplementary;
        ParamDescription desc;
        if (m_paramManager->getParamDescriptionADO(kDo, kParamSupplementary, desc, m_unAccess) == WEB_ACC_OK) {
            supplementary.assign(desc.unNumberOfIndices, 0);
            for (uint16_t i = 0; i < supplementary.size(); ++i) {
                if (m_paramManager->getValue(kDo, kParamSupplementary, i, supplementary[i], m_unAccess) == WEB_ACC_OK) {
                    a_writer.writeMember("", a_writer.formatUShort(supplementary[i]));
                } else {
                    supplementary[i] = 0;
                }
            }
        }
        a_writer.setQuoteValues(true);
        a_writer.closeLevel();
        if (!supplementary.empty()) {
            if (device.bW333 || device.bV515_3) {
                writeTelegramWords(unTelegram, supplementary, device.bW333, a_writer);
            }
            if (supplementary.size() > 1) {
                writeSupplementaryArrays(supplementary[1], a_writer);
            }
        }
    }
    if (a_bHome) {
        if (device.bW333) {
            writeHomeStatusBits(a_writer);
        } else if (device.bV515_3) {
            writeMotorConnected(a_writer);
        }
    }
}

void ContentCommunication::writeTelegramWords(uint16_t a_unTelegram, const webstl::vector<uint16_t>& a_supplementary,
                                              bool a_bW333, ContentJsonWriter& a_writer)
{
    a_writer.setQuoteValues(true);
    Layout plcToDrive;
    Layout driveToPlc;
    const uint32_t unMaskBits = a_bW333 ? 32 : 16;
    if (a_bW333) {
        const TelegramRow* pRow = findRow(kW333Main, a_unTelegram);
        if (pRow == nullptr) {
            return;
        }
        plcToDrive = pRow->plcToDrive;
        driveToPlc = pRow->driveToPlc;
    } else {
        const V515Row* pRow = findRow(kV515Main, a_unTelegram);
        if (pRow == nullptr) {
            return;
        }
        plcToDrive = pRow->layout;
        driveToPlc = pRow->layout;
        if (pRow->bExtension) {
            append(driveToPlc, 2, 0x3, unMaskBits);
        }
    }
    const size_t unRows = a_bW333 ? std::size(kW333Supplementary) : kV515SupplementaryRows;
    for (uint16_t unSupplementary : a_supplementary) {
        for (size_t i = 0; i < unRows; ++i) {
            const TelegramRow& row = kW333Supplementary[i];
            if (row.unTelegram == unSupplementary) {
                append(plcToDrive, row.plcToDrive.unCount, row.plcToDrive.unMask, unMaskBits);
                append(driveToPlc, row.driveToPlc.unCount, row.driveToPlc.unMask, unMaskBits);
            }
        }
    }
    if (a_bW333) {
        writeDirection("driveToPlc", driveToPlc, kParamSentWords, kParamSentDoubles, a_writer);
        writeDirection("plcToDrive", plcToDrive, kParamReceivedWords, kParamReceivedDoubles, a_writer);
    } else {
        writeDirection("plcToDrive", plcToDrive, kParamReceivedWords, kParamReceivedDoubles, a_writer);
        writeDirection("driveToPlc", driveToPlc, kParamSentWords, kParamSentDoubles, a_writer);
    }
}

void ContentCommunication::writeDirection(const char* a_strName, Layout a_layout, uint16_t a_unWordParam,
                                          uint16_t a_unDoubleParam, ContentJsonWriter& a_writer)
{
    a_writer.openLevel('[', a_strName);
    uint32_t unIndex = 0;
    for (uint32_t k = 0; k < a_layout.unCount; ++k) {
        char szWord[16] = "UNKNOWN";
        const bool bDouble = k < 32 && (a_layout.unMask >> k & 1u) != 0;
        if (bDouble) {
            uint32_t unValue = 0;
            if (unIndex <= 0xFFFF && m_paramManager->getValue(kDo, a_unDoubleParam, static_cast<uint16_t>(unIndex),
                                                              unValue, m_unAccess) == WEB_ACC_OK) {
                std::snprintf(szWord, sizeof(szWord), "%04X_%04X", unValue >> 16, unValue & 0xFFFF);
            }
            unIndex += 2;
        } else {
            int16_t nValue = 0;
            if (unIndex <= 0xFFFF && m_paramManager->getValue(kDo, a_unWordParam, static_cast<uint16_t>(unIndex), nValue,
                                                              m_unAccess) == WEB_ACC_OK) {
                std::snprintf(szWord, sizeof(szWord), "%04X", static_cast<uint16_t>(nValue));
            }
            unIndex += 1;
        }
        a_writer.writeMember("", szWord);
    }
    a_writer.closeLevel();
}

void ContentCommunication::writeSupplementaryArrays(uint16_t a_unTelegram, ContentJsonWriter& a_writer)
{
    const IndexArrayRow* pRow = findRow(kIndexArrays, a_unTelegram);
    if (pRow == nullptr) {
        return;
    }
    writeIndexArray(kParamSentIndices, pRow->unSent, a_writer);
    writeIndexArray(kParamReceivedIndices, pRow->unReceived, a_writer);
}

void ContentCommunication::writeIndexArray(uint16_t a_unParam, uint32_t a_unCount, ContentJsonWriter& a_writer)
{
    char szName[16];
    std::snprintf(szName, sizeof(szName), "r%u", unsigned{a_unParam});
    a_writer.openLevel('[', szName);
    a_writer.setQuoteValues(false);
    for (uint32_t i = 0; i < a_unCount; ++i) {
        uint16_t unValue = 0;
        const uint32_t unResult =
            m_paramManager->getValue(kDo, a_unParam, static_cast<uint16_t>(i), unValue, m_unAccess);
        if (unResult != WEB_ACC_OK) {
            a_writer.setQuoteValues(true);
            writeErrorMember("", unResult, a_writer);
            break;
        }
        a_writer.writeMember("", a_writer.formatUShort(unValue));
    }
    a_writer.setQuoteValues(true);
    a_writer.closeLevel();
}

void ContentCommunication::writeHomeStatusBits(ContentJsonWriter& a_writer)
{
    uint32_t unValue = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamHomeBits, 0, unValue, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember("p3925", m_lastResult, a_writer);
        return;
    }
    char szKey[KEY_MAX];
    makeParamKey(szKey, sizeof(szKey), kParamHomeBits, nullptr);
    writeBitMember(szKey, unValue, 2, a_writer);
    writeBitMember(szKey, unValue, 14, a_writer);
}

void ContentCommunication::writeMotorConnected(ContentJsonWriter& a_writer)
{
    uint32_t unMotor = 0;
    uint16_t unOpDisplay = 0;
    if (m_paramManager->getValue(kDo, kParamMotor, 0, unMotor, m_unAccess) != WEB_ACC_OK) {
        unMotor = 0;
    }
    if (m_paramManager->getValue(kDo, kParamOpDisplay, 0, unOpDisplay, m_unAccess) != WEB_ACC_OK) {
        unOpDisplay = 0;
    }
    a_writer.setQuoteValues(false);
    a_writer.writeMember("motorconn", unMotor != 0 && unOpDisplay != kOpDisplayNoMotor ? "1" : "0");
}

char* createSseConnectionNumContent(ContentCommunication& a_content, const char* a_strClientAddress, uint32_t a_unKey,
                                    uint32_t a_unStreams)
{
    return objectContent([&](ContentJsonWriter& writer) {
        a_content.writeParamValue(kParamMotor, writer);
        a_content.writeCommunicationSections(false, true, writer);
        a_content.writeParamAsDottedBytes(kParamAddress, writer);
        if (contentDevice().bW333) {
            a_content.writeParamValue(kParamMotorType, writer);
        }
        writer.writeNumberMember("sseConnectionNum", writer.formatUInt(a_unStreams));
        writer.setQuoteValues(true);
        ConnectionList* pList = driveSide()->getConnectionList();
        const ConnectionList none;
        (pList != nullptr ? *pList : none).createContent(writer, a_strClientAddress, a_unKey);
    });
}
