/*
 * Maps a command name to its opcode and request flags by a linear search over two constant tables.
 * The search takes table B before table A and runs through each from its end, so the order of rows
 * is part of the behaviour. The flags handed back are those of the row found, except that two
 * opcodes get one more added. A null or unknown name yields CCI_OP_NONE and leaves the caller's
 * flags unwritten, so the result has to be tested first.
 */
#include "backend/cci/src/CciCommandTable.h"

#include <cstring>
#include <iterator>

#include "backend/cci/src/CciTypes.h"

// GetBico and SetBico stand here twice, with the same opcodes but different flags. The search from
// the end finds the later rows, with 0x00 and 0x04, and not those with 0x02 and 0x06, so the order
// within each pair matters.
const CciCommandTableEntry CciCommandTableA[27] = {
    {"WarmStart", CCI_OP_WARM_START, 0x01},
    {"FWUpdatePath", CCI_OP_FW_UPDATE_PATH, 0x01},
    {"CheckFWFile", CCI_OP_CHECK_FW_FILE, 0x01},
    {"CheckFWFilePart", CCI_OP_CHECK_FW_FILE_PART, 0x01},
    {"StartUpdate", CCI_OP_START_UPDATE, 0x01},
    {"ResetSafetyToDefault", CCI_OP_RESET_SAFETY_TO_DEFAULT, 0x01},
    {"SfCopyParameter", CCI_OP_SF_COPY_PARAMETER, 0x01},
    {"SfAckData", CCI_OP_SF_ACK_DATA, 0x01},
    {"Info", CCI_OP_INFO, 0x10},
    {"GetControl", CCI_OP_GET_CONTROL, 0x01},
    {"ReleaseControl", CCI_OP_RELEASE_CONTROL, 0x01},
    {"PartialUpload", CCI_OP_PARTIAL_UPLOAD, 0x02},
    {"PartialDownload", CCI_OP_PARTIAL_DOWNLOAD, 0x01},
    {"GetBico", CCI_OP_GET_BICO, 0x02},
    {"SetBico", CCI_OP_SET_BICO, 0x06},
    {"CmiDrvStart", CCI_OP_CMI_DRV_START, 0x09},
    {"CmiDrvCalcMot", CCI_OP_CMI_DRV_CALC_MOT, 0x09},
    {"CmiDrvCheck", CCI_OP_CMI_DRV_CHECK, 0x01},
    {"CmiDrvSet", CCI_OP_CMI_DRV_SET, 0x01},
    {"GetBico", CCI_OP_GET_BICO, 0x00},
    {"SetBico", CCI_OP_SET_BICO, 0x04},
    {"MacroExe", CCI_OP_MACRO_EXE, 0x05},
    {"MacroExist", CCI_OP_MACRO_EXIST, 0x01},
    {"MacroLastExec", CCI_OP_MACRO_LAST_EXEC, 0x01},
    {"GetCmsCtrl", CCI_OP_GET_CMS_CTRL, 0x00},
    {"ReleaseCmsCtrl", CCI_OP_RELEASE_CMS_CTRL, 0x00},
    {"AbortCmsCtrl", CCI_OP_ABORT_CMS_CTRL, 0x00},
};

// No name in this table occurs in table A as well. A row added here under a name from there would
// win, as this table is searched first.
const CciCommandTableEntry CciCommandTableB[25] = {
    {"PathInfo", CCI_OP_PATH_INFO, 0x01},
    {"SaveAllParameters", CCI_OP_SAVE_ALL_PARAMETERS, 0x01},
    {"ResetToDefaults", CCI_OP_RESET_TO_DEFAULTS, 0x41},
    {"RestartFromPs", CCI_OP_RESTART_FROM_PS, 0x41},
    {"Upload", CCI_OP_UPLOAD, 0x01},
    {"VersionsUpload", CCI_OP_VERSIONS_UPLOAD, 0x00},
    {"RestartFromFile", CCI_OP_RESTART_FROM_FILE, 0x41},
    {"ExportIssuingCert", CCI_OP_EXPORT_ISSUING_CERT, 0x00},
    {"AckFaults", CCI_OP_ACK_FAULTS, 0x01},
    {"RtcSetDateTime", CCI_OP_RTC_SET_DATE_TIME, 0x00},
    {"TGetData", CCI_OP_T_GET_DATA, 0x00},
    {"TGetState", CCI_OP_T_GET_STATE, 0x00},
    {"TStart", CCI_OP_T_START, 0x00},
    {"TGetPath", CCI_OP_T_GET_PATH, 0x00},
    {"TGetConf", CCI_OP_T_GET_CONF, 0x00},
    {"TSetConf", CCI_OP_T_SET_CONF, 0x00},
    {"TStop", CCI_OP_T_STOP, 0x00},
    {"TReset", CCI_OP_T_RESET, 0x00},
    {"TGetHandles", CCI_OP_T_GET_HANDLES, 0x00},
    {"SetDMS", CCI_OP_SET_DMS, 0x04},
    {"ChangeDMS", CCI_OP_CHANGE_DMS, 0x06},
    {"StatusDMS", CCI_OP_STATUS_DMS, 0x00},
    {"DeactivateDMS", CCI_OP_DEACTIVATE_DMS, 0x02},
    {"GetSaltDMS", CCI_OP_GET_SALT_DMS, 0x00},
    {"CheckDMS", CCI_OP_CHECK_DMS, 0x02},
};

namespace {

template <size_t N>
const CciCommandTableEntry* findFromLast(const CciCommandTableEntry (&a_table)[N], const char* a_strName,
                                         size_t a_unLength)
{
    // Testing before the decrement lets the unsigned index reach row 0 and stop there without
    // wrapping.
    for (size_t i = N; i-- > 0;) {
        const char* strRow = a_table[i].strName;
        // The name comes as pointer and length and needs no terminating zero. strncmp alone would
        // accept a prefix, such as TGet for TGetHandles, so the row's length has to match too;
        // this also makes an empty name find nothing.
        if (std::strncmp(strRow, a_strName, a_unLength) == 0 && std::strlen(strRow) == a_unLength) {
            return &a_table[i];
        }
    }
    return nullptr;
}

// The sink that the arguments of GetBico and SetBico are made of: the rows
// found for them do not ask for it, and without a sink the drive refuses the command.
uint16_t requestFlags(uint32_t a_unOpcode, uint16_t a_unFlags)
{
    const bool bBico = a_unOpcode == CCI_OP_GET_BICO || a_unOpcode == CCI_OP_SET_BICO;
    return bBico ? static_cast<uint16_t>(a_unFlags | CCI_FLAG_SINK) : a_unFlags;
}

}  // namespace

uint32_t cciLookupCommand(const char* a_strName, size_t a_unLength, uint16_t* a_punFlags)
{
    if (a_strName == nullptr) {
        return CCI_OP_NONE;
    }
    const CciCommandTableEntry* pRow = findFromLast(CciCommandTableB, a_strName, a_unLength);
    if (pRow == nullptr) {
        pRow = findFromLast(CciCommandTableA, a_strName, a_unLength);
    }
    if (pRow == nullptr) {
        return CCI_OP_NONE;
    }
    if (a_punFlags != nullptr) {
        *a_punFlags = requestFlags(pRow->unOpcode, pRow->unFlags);
    }
    return pRow->unOpcode;
}
