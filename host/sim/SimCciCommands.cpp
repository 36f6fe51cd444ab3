// What the simulated drive does for each opcode of its command channel.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "acxlib/tool/AcxHostFileSystem.h"
#include "backend/cci/src/CciTypes.h"
#include "backend/utils/src/contents/CAcxContentHandlerCd.h"
#include "backend/utils/src/contents/CAcxContentHandlerHome.h"
#include "host/sim/SimAcxDocument.h"
#include "host/sim/SimCciEngine.h"
#include "host/sim/SimDrive.h"
#include "host/sim/SimRuntime.h"

namespace {

namespace fs = std::filesystem;

using Home = CAcxContentHandlerHome;
using Cd = CAcxContentHandlerCd;

// Where the drive puts its files, in its own form.
constexpr const char* kInfoFile = "/RAMDISK/INFO/INFO.ACX";
// The folder constants end in a slash because file names are appended to them directly: the backup
// folder and BACKUP.ZIP give /RAMDISK/BACKUP/BACKUP.ZIP.
constexpr const char* kUploadFolder = "/RAMDISK/UPLOAD/";
constexpr const char* kFirmwareFolder = "/RAMDISK/FWUPDATE/";
constexpr const char* kTraceFolder = "/TEMP/TRACE/";
constexpr const char* kTraceArchive = "/TEMP/TRACE/TRACE.ZIP";
constexpr const char* kTraceData = "/TEMP/TRACE/TRC00000.ACX";
constexpr const char* kCdFolder = "/RAMDISK/CD/";
constexpr const char* kBackupFolder = "/RAMDISK/BACKUP/";
constexpr const char* kRestorePointGroup = "RUVO_RTP";
constexpr const char* kBackupEntry = "PARAMS.TXT";  // the settings in a backup archive
constexpr uint32_t kFirmwareVersion = 0x06010000;

constexpr uint16_t kCommissioningState = 10;

// start and complete both ask this, so the opcodes that take the drive below ready are the same
// ones that bring it back.
bool isRestart(uint32_t a_unOpcode)
{
    return a_unOpcode == CCI_OP_WARM_START || a_unOpcode == CCI_OP_RESET_TO_DEFAULTS ||
           a_unOpcode == CCI_OP_RESTART_FROM_PS || a_unOpcode == CCI_OP_RESTART_FROM_FILE;
}

// 32-bit FNV-1a over the salt and then the secret, each byte XORed in before the multiplication. A
// stored hash therefore matches only while abySalt stays as it was when the secret was set.
uint32_t secretHash(const SimCciEngine::Dms& a_dms, const std::string& a_secret)
{
    uint32_t unHash = 2166136261u;
    auto mix = [&unHash](uint8_t b) {
        unHash = (unHash ^ b) * 16777619u;
    };
    for (uint8_t b : a_dms.abySalt) {
        mix(b);
    }
    for (char ch : a_secret) {
        mix(static_cast<uint8_t>(ch));
    }
    return unHash;
}

// A text the drive keeps two characters per 16-bit index.
std::string textOf(SimParams& a_params, uint16_t a_unParam)
{
    std::string out;
    double d = 0;
    // The text ends at the first index that cannot be read or holds 0, or at a zero character in
    // either half. The low byte comes first: 0x4241 gives "AB".
    for (uint16_t i = 0; a_params.readAsRuntime(1, a_unParam, i, d) && d != 0; ++i) {
        const auto v = static_cast<uint32_t>(d);
        for (uint32_t ch : {v & 0xFF, v >> 8}) {
            if (ch == 0) {
                return out;
            }
            out.push_back(static_cast<char>(ch));
        }
    }
    return out;
}

// The value a record or item of a parameter carries, by the parameter's type.
void writeParamValue(SimAcxDocument& a_doc, uint32_t a_unType, double a_d)
{
    // value takes the length from the C++ type and the tag's type from the code, so the cast and
    // the ACX_VT code of a case must agree. A type without a case of its own goes out as a 32-bit
    // float.
    switch (a_unType) {
    case HOST_PT_U8: a_doc.value(Home::TAG_VALUE, ACX_VT_U8, static_cast<uint8_t>(a_d)); break;
    case HOST_PT_U16: a_doc.value(Home::TAG_VALUE, ACX_VT_U16, static_cast<uint16_t>(a_d)); break;
    case HOST_PT_I16: a_doc.value(Home::TAG_VALUE, ACX_VT_I16, static_cast<int16_t>(a_d)); break;
    case HOST_PT_U32: a_doc.value(Home::TAG_VALUE, ACX_VT_U32, static_cast<uint32_t>(a_d)); break;
    case HOST_PT_I32: a_doc.value(Home::TAG_VALUE, ACX_VT_I32, static_cast<int32_t>(a_d)); break;
    case HOST_PT_I8: a_doc.value(Home::TAG_VALUE, ACX_VT_I8, static_cast<int8_t>(a_d)); break;
    default: a_doc.value(Home::TAG_VALUE, ACX_VT_F32, static_cast<float>(a_d)); break;
    }
}

// The topology block: header nodes, then one component with a sub-block and
// a group. Words little-endian; texts two characters a word, the first in the
// high byte; 32-bit numbers most significant word first.
class TopologyBlock {
public:
    std::vector<uint8_t> bytes;

    // Appends one node: the count of words, not bytes, then the id, then the words. An empty list
    // gives just two bytes, so the closing node 99 becomes 0, 99.
    void node(uint8_t a_byId, std::initializer_list<uint16_t> a_words)
    {
        bytes.push_back(static_cast<uint8_t>(a_words.size()));
        bytes.push_back(a_byId);
        for (uint16_t w : a_words) {
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    void u16(uint8_t a_byId, uint16_t a_un) { node(a_byId, {a_un}); }
    void u32(uint8_t a_byId, uint32_t a_un) { node(a_byId, {uint16_t(a_un >> 16), uint16_t(a_un)}); }
    void u64(uint8_t a_byId, uint64_t a_ull)
    {
        // Read back as four reversed words (serials shifted by 4 bits first).
        uint64_t ullRaw = 0;
        // Puts the most significant word lowest, since node receives the words from the low end of
        // ullRaw. The serial 0x12340567 becomes 0x0567123400000000 here and, shifted for id 12,
        // 0x5671234000000000, so the words go out as 0, 0, 0x2340, 0x5671.
        for (int i = 0; i < 4; ++i) {
            ullRaw |= ((a_ull >> (16 * (3 - i))) & 0xFFFF) << (16 * i);
        }
        if (a_byId == 12) {
            ullRaw <<= 4;
        }
        node(a_byId, {uint16_t(ullRaw), uint16_t(ullRaw >> 16), uint16_t(ullRaw >> 32), uint16_t(ullRaw >> 48)});
    }
    void text(uint8_t a_byId, const std::string& a_text)
    {
        // One word for the length plus the characters rounded up to whole words: "HW-0001" has 7
        // characters and takes 1 + 4 = 5 words. The length is a single byte, so a text may have at
        // most 255 characters.
        bytes.push_back(static_cast<uint8_t>(1 + (a_text.size() + 1) / 2));
        bytes.push_back(a_byId);
        bytes.push_back(static_cast<uint8_t>(a_text.size()));
        bytes.push_back(0);
        for (size_t i = 0; i < a_text.size(); i += 2) {
            // Each word is stored low byte first, so the second character precedes the first; with
            // an odd length the missing partner is a zero byte.
            bytes.push_back(i + 1 < a_text.size() ? static_cast<uint8_t>(a_text[i + 1]) : 0);
            bytes.push_back(static_cast<uint8_t>(a_text[i]));
        }
    }
};

// Fixed apart from the device name in node 7. The ones in nodes 6, 17 and 19 count the component,
// sub-block and group that follow, so adding another means raising its count as well.
std::vector<uint8_t> topologyOf(const std::string& a_strDeviceName)
{
    TopologyBlock t;
    for (uint8_t id : {2, 1}) {
        t.u16(id, 1);
    }
    t.u32(3, 0x00010001);
    t.u16(4, 1);
    t.u16(5, 1);
    t.u16(6, 1);  // one component
    t.text(7, a_strDeviceName);
    t.u16(8, 1);
    t.u16(9, 0);
    t.u16(11, 0);
    t.u64(12, 0x12340567);
    t.u16(13, 0);
    t.text(24, "HW-0001");
    t.text(23, "6SIM 100-0AA0");
    t.text(25, "6SIM 100-0CC0");
    t.u16(15, 0);
    t.u16(26, 0);
    t.u16(16, 7);
    t.u32(28, kFirmwareVersion);
    t.u32(29, 0);
    t.text(30, "");
    t.text(27, "");
    t.u64(32, 0);
    t.u16(17, 1);  // one sub-block
    t.u16(18, 1);
    t.u16(19, 1);  // with one group
    t.text(33, "G1");
    t.u16(21, 0);
    t.u16(22, 0);
    t.node(99, {});
    return t.bytes;
}

// A BICO record of a command-data file: sink and source words, value, quality.
std::vector<uint8_t> bicoRecord(uint16_t a_unSinkDo, uint16_t a_unSink, uint16_t a_unSinkIndex,
                                const SimBicoLink& a_link)
{
    // Eight little-endian words, the value at byte 16 in the host's byte order and a 1 at byte 24;
    // the rest stays zero. runPartialDownload takes the words back by the same positions, 1 to 3
    // for the sink and 5 to 7 for the source, so the two must change together.
    std::vector<uint8_t> r(32, 0);
    const uint16_t w[8] = {
        0, a_unSinkIndex, a_unSink, a_unSinkDo, 0, static_cast<uint16_t>(a_link.unIndex), a_link.unParam, a_link.unDo};
    for (int i = 0; i < 8; ++i) {
        r[2 * i] = static_cast<uint8_t>(w[i]);
        r[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    }
    std::memcpy(&r[16], &a_link.unFixed, sizeof(uint32_t));
    r[24] = 1;
    return r;
}

// Reads the data points of a command-data file: records named "p<n>" or
// "p<n>[<i>]" with a number, and the BICO records of "DATA".
class DownloadReader : public CAcxContentHandlerBase {
public:
    struct Point {
        uint16_t unParam;
        uint16_t unIndex;
        double dValue;
    };
    // Filled during parsing and applied by runPartialDownload only afterwards, so a file that
    // fails to parse changes nothing in the drive.
    std::vector<Point> points;
    std::vector<std::vector<uint8_t>> bico;

    void startDocument(int32_t, uint16_t, uint8_t, uint8_t) override {}
    void startTag(const AcxTagHeader& a_header) override { m_unTag = a_header.tagId; }
    void handleData(uint32_t a_unCode, const uint8_t* a_pValue) override
    {
        if (m_unTag != Home::TAG_VALUE) {
            return;
        }
        unsigned uParam = 0;
        unsigned uIndex = 0;
        // A name without brackets still converts one number and leaves uIndex at 0: "p10" gives 10
        // and 0, "p1082[2]" gives 1082 and 2. An empty name or one like "DATA" converts nothing,
        // and its value is passed over. Numbers above 0xFFFF would be cut by the casts below.
        if (std::sscanf(m_szName, "p%u[%u]", &uParam, &uIndex) < 1 || uParam > 0xFFFF || uIndex > 0xFFFF) {
            return;
        }
        double d = 0;
        switch (a_unCode) {
        case ACX_VT_U8: d = a_pValue[0]; break;
        case ACX_VT_I8: d = static_cast<int8_t>(a_pValue[0]); break;
        case ACX_VT_U16: d = get<uint16_t>(a_pValue); break;
        case ACX_VT_I16: d = get<int16_t>(a_pValue); break;
        case ACX_VT_U32: d = get<uint32_t>(a_pValue); break;
        case ACX_VT_I32: d = get<int32_t>(a_pValue); break;
        case ACX_VT_F32: d = get<float>(a_pValue); break;
        default: return;
        }
        points.push_back({static_cast<uint16_t>(uParam), static_cast<uint16_t>(uIndex), d});
    }
    void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override
    {
        m_unTag = a_header.tagId;
        // Only a name is kept. It goes straight into m_szName, with a limit one byte short of the
        // array so that the last byte stays zero as the string's end.
        a_pBuffer = a_header.tagId == Home::TAG_NAME ? reinterpret_cast<uint8_t*>(m_szName) : nullptr;
        a_unMaxLen = a_pBuffer != nullptr ? sizeof(m_szName) - 1 : 0;
    }
    void handleStringData(const uint8_t*, uint32_t) override {}
    void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override
    {
        m_unTag = a_header.tagId;
        // Room for 500 BICO records of 32 bytes. The buffer is a member because the reader fills
        // it after this call has returned.
        m_data.assign(16000, 0);
        a_pBuffer = a_header.tagId == Home::TAG_VALUE ? m_data.data() : nullptr;
        a_unMaxLen = a_pBuffer != nullptr ? static_cast<uint32_t>(m_data.size()) : 0;
    }
    void handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength) override
    {
        if (std::strcmp(m_szName, "DATA") != 0) {
            return;
        }
        // A remainder shorter than a full record is left out, so each entry of bico has exactly
        // the 32 bytes that runPartialDownload indexes.
        for (uint32_t r = 0; r + 32 <= a_unLength; r += 32) {
            bico.emplace_back(a_pData + r, a_pData + r + 32);
        }
    }
    void endTag(const AcxTagHeader& a_header) override
    {
        // The name holds from its tag to the end of the record, so it must come before the value.
        // Clearing it here keeps a following record without a name from taking over this one's.
        if (a_header.tagId == Cd::TAG_RECORD) {
            m_szName[0] = '\0';
        }
        m_unTag = 0;
    }
    void endDocument() override {}

private:
    template <class T>
    static T get(const uint8_t* a_p)
    {
        T v{};
        std::memcpy(&v, a_p, sizeof(T));
        return v;
    }
    uint32_t m_unTag = 0;
    char m_szName[101] = {};
    std::vector<uint8_t> m_data;
};

// Ends a file the drive wrote; false when it could not be written.
bool finishFile(SimAcxDocument& a_doc, const std::string& a_strHostPath)
{
    std::string error;
    // finish comes first so that the document is closed even without a path. Its error text is
    // dropped; callers only need to know whether to answer a path or ERR_FILE.
    return a_doc.finish(error) && !a_strHostPath.empty();
}

bool writeZip(const std::string& a_strHostPath, const std::string& a_strEntry, const std::string& a_content)
{
    zipFile zf = zipOpen(a_strHostPath.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        return false;
    }
    zip_fileinfo info{};
    bool bOk = zipOpenNewFileInZip(zf, a_strEntry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION) == ZIP_OK;
    bOk = bOk && zipWriteInFileInZip(zf, a_content.data(), static_cast<unsigned>(a_content.size())) == ZIP_OK;
    // The close calls stand to the left of bOk so that they run after a failure too; zipClose also
    // writes the archive's directory, so its result counts.
    bOk = zipCloseFileInZip(zf) == ZIP_OK && bOk;
    return zipClose(zf, nullptr) == ZIP_OK && bOk;
}

// The text of one entry of an archive (at most 1 MB); false when there is none.
bool readZipEntry(const std::string& a_strHostPath, const char* a_strEntry, std::string& a_text)
{
    unzFile uf = unzOpen(a_strHostPath.c_str());
    if (uf == nullptr) {
        return false;
    }
    unz_file_info info{};
    // The 2 asks minizip for a comparison that ignores case. The size limit is checked before the
    // text is allocated, since the size comes from the archive.
    bool bOk = unzLocateFile(uf, a_strEntry, 2) == UNZ_OK && unzGetCurrentFileInfo(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
               info.uncompressed_size <= 1000000 && unzOpenCurrentFile(uf) == UNZ_OK;
    if (bOk) {
        a_text.assign(info.uncompressed_size, '\0');
        const int nRead = a_text.empty() ? 0 : unzReadCurrentFile(uf, a_text.data(), static_cast<unsigned>(a_text.size()));
        // Reading the whole entry makes unzCloseCurrentFile compare the checksum, so a damaged
        // entry fails here, as does a short read. An empty entry succeeds with an empty text.
        bOk = unzCloseCurrentFile(uf) == UNZ_OK && nRead == static_cast<int>(a_text.size());
    }
    unzClose(uf);
    return bOk;
}

// A self-signed issuing certificate of the drive, as PEM.
bool writeIssuerCertificate(const std::string& a_strHostPath)
{
    // The key is made for this one certificate and freed at the end without being written
    // anywhere, so each export carries a new key.
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    X509* pCert = X509_new();
    bool bOk = pKey != nullptr && pCert != nullptr;
    if (bOk) {
        ASN1_INTEGER_set(X509_get_serialNumber(pCert), 1);
        X509_gmtime_adj(X509_getm_notBefore(pCert), 0);
        X509_gmtime_adj(X509_getm_notAfter(pCert), 10L * 365 * 24 * 3600);
        X509_set_pubkey(pCert, pKey);
        X509_NAME* pName = X509_get_subject_name(pCert);
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("drive-sim issuing CA"), -1, -1, 0);
        // Subject and issuer are the same name and the signature below uses the certificate's own
        // key, which makes it self-signed. Signing must come last, as it covers the fields set
        // before.
        X509_set_issuer_name(pCert, pName);
        bOk = X509_sign(pCert, pKey, EVP_sha256()) > 0;
    }
    FILE* pFile = bOk ? std::fopen(a_strHostPath.c_str(), "w") : nullptr;
    bOk = pFile != nullptr && PEM_write_X509(pFile, pCert) == 1;
    if (pFile != nullptr) {
        bOk = std::fclose(pFile) == 0 && bOk;
    }
    X509_free(pCert);
    EVP_PKEY_free(pKey);
    return bOk;
}

// The selector of a signal in an endpoint word ((index << 16) | bit). The
// simulated drive knows one selector per signal (r722.4 is bit 4 of r722, the
// web pages' "extFault" sends it as the bit): an index names it, else the bit.
uint16_t bicoSelector(uint32_t a_unWord)
{
    // For example 0x00040000 and 0x00000004 both give 4, while 0x00030005 gives 3 because the
    // index wins.
    return static_cast<uint16_t>((a_unWord >> 16) != 0 ? a_unWord >> 16 : a_unWord & 0xFFFF);
}

}  // namespace

std::string SimCciEngine::localPath(const std::string& a_strDrivePath)
{
    static const std::pair<const char*, const char*> kPairs[] = {{"/RAMDISK", "A:"}, {"/TEMP", "G:"}};
    for (const auto& [strDrive, strLocal] : kPairs) {
        // rfind from position 0 tests for a prefix. /RAMDISK/INFO/INFO.ACX becomes
        // A:/INFO/INFO.ACX and /TEMP/TRACE/ becomes G:/TRACE/; a path with neither prefix gives an
        // empty string.
        if (a_strDrivePath.rfind(strDrive, 0) == 0) {
            return strLocal + a_strDrivePath.substr(std::strlen(strDrive));
        }
    }
    return "";
}

void SimCciEngine::answerPath(Command& a_command, bool a_bWritten, const std::string& a_strDrivePath)
{
    if (a_bWritten) {
        a_command.answerText(0, a_strDrivePath);
    } else {
        a_command.unError = ERR_FILE;
    }
}

// Turns a path with a local drive letter, as localPath gives it, into the host's path, or an empty
// string when the file system has none for it. The folder above the file is created on the way; a
// failure to do so is not reported here.
std::string SimCciEngine::hostFile(const std::string& a_strDrivePath)
{
    fs::path host;
    if (!m_runtime.files().hostPath(a_strDrivePath, host)) {
        return "";
    }
    std::error_code ec;
    fs::create_directories(host.parent_path(), ec);
    return host.string();
}

bool SimCciEngine::start(Command& a_command)
{
    const uint32_t unOpcode = a_command.unOpcode;
    if (isRestart(unOpcode)) {
        // Below ready until the restart ends.
        setDeviceState(DEVICE_RESTARTING);
    } else if (unOpcode == CCI_OP_SAVE_ALL_PARAMETERS && m_runtime.deviceState().smgState.load() < DEVICE_READY) {
        a_command.unError = ERR_NOT_READY;
    } else if (unOpcode == CCI_OP_GET_CMS_CTRL || unOpcode == CCI_OP_GET_CONTROL) {
        // SLOTS is one past the last slot and means that nobody holds the control. The slot that
        // already holds it may ask again; another gets ERR_BUSY until complete has handled a
        // release or abort.
        if (m_unControlSlot != SLOTS && m_unControlSlot != a_command.unSlot) {
            a_command.unError = ERR_BUSY;
        } else {
            m_unControlSlot = a_command.unSlot;
        }
    }
    return a_command.unError == 0;
}

void SimCciEngine::complete(Command& a_command)
{
    const uint32_t unOpcode = a_command.unOpcode;
    if (isRestart(unOpcode)) {
        if (unOpcode == CCI_OP_RESTART_FROM_FILE) {
            runRestartFromFile(a_command);
        } else if (unOpcode == CCI_OP_RESET_TO_DEFAULTS) {
            m_runtime.params()->resetToDefaults();
            for (uint32_t i = 0; i < SLOTS; ++i) {
                writeStatus(i);  // the channel itself is not reset
            }
        }
        // Reached whether or not the work succeeded; a failed restart from a file shows only in
        // the command's error and the log.
        setDeviceState(DEVICE_READY);
        return;
    }
    switch (unOpcode) {
    case CCI_OP_INFO: runInfo(a_command); break;
    case CCI_OP_PATH_INFO: runPathInfo(a_command, kUploadFolder); break;
    case CCI_OP_FW_UPDATE_PATH: runPathInfo(a_command, kFirmwareFolder); break;
    case CCI_OP_T_GET_PATH: runPathInfo(a_command, kTraceFolder); break;
    case CCI_OP_PARTIAL_UPLOAD: runPartialUpload(a_command); break;
    case CCI_OP_PARTIAL_DOWNLOAD: runPartialDownload(a_command); break;
    case CCI_OP_UPLOAD: runUpload(a_command, "BACKUP.ZIP"); break;
    case CCI_OP_VERSIONS_UPLOAD: runUpload(a_command, "VERSIONS.ZIP"); break;
    case CCI_OP_EXPORT_ISSUING_CERT: runUpload(a_command, "ISSUER.CRT"); break;
    case CCI_OP_SAVE_ALL_PARAMETERS: runSave(a_command); break;
    case CCI_OP_ACK_FAULTS: runAckFaults(a_command); break;
    case CCI_OP_T_GET_CONF:
    case CCI_OP_T_SET_CONF:
    case CCI_OP_T_GET_STATE:
    case CCI_OP_T_START:
    case CCI_OP_T_STOP:
    case CCI_OP_T_GET_DATA:
    case CCI_OP_T_RESET:
    case CCI_OP_T_GET_HANDLES: runTrace(a_command); break;
    case CCI_OP_SET_DMS:
    case CCI_OP_CHANGE_DMS:
    case CCI_OP_STATUS_DMS:
    case CCI_OP_DEACTIVATE_DMS:
    case CCI_OP_GET_SALT_DMS:
    case CCI_OP_CHECK_DMS: runDms(a_command); break;
    case CCI_OP_RTC_SET_DATE_TIME: runRtc(a_command); break;
    case CCI_OP_CHECK_FW_FILE:
    case CCI_OP_CHECK_FW_FILE_PART: runCheckFw(a_command); break;
    case CCI_OP_CMI_DRV_START:
    case CCI_OP_CMI_DRV_CALC_MOT:
    case CCI_OP_CMI_DRV_CHECK:
    case CCI_OP_CMI_DRV_SET: runCommissioning(a_command); break;
    case CCI_OP_GET_BICO:
    case CCI_OP_SET_BICO: runBico(a_command); break;
    case CCI_OP_RELEASE_CONTROL:
    case CCI_OP_RELEASE_CMS_CTRL:
    case CCI_OP_ABORT_CMS_CTRL: m_unControlSlot = SLOTS; break;
    default: break;  // accepted and done
    }
}

void SimCciEngine::runPathInfo(Command& a_command, const char* a_strDrivePath)
{
    // hostFile creates the folder above the file it is given, so a made-up name is appended:
    // A:/UPLOAD/X creates A:/UPLOAD, and X itself is not written.
    hostFile(localPath(a_strDrivePath) + "X");  // makes the folder
    a_command.answerText(0, a_strDrivePath);
}

void SimCciEngine::runRestartFromFile(Command& a_command)
{
    // The archive is one of the drive's backups: its settings are taken whole
    // or not at all, and the drive restarts either way.
    const std::string path = a_command.arg(0) == 1 ? hostFile(localPath(a_command.text(4))) : "";
    std::string text;
    std::string error;
    if (path.empty() || !readZipEntry(path, kBackupEntry, text)) {
        error = "no backup archive at '" + a_command.text(4) + "'";
    } else if (!m_runtime.params()->restoreText(text, error)) {
        error = "backup refused: " + error;
    }
    if (!error.empty()) {
        m_runtime.log().host(m_runtime.clock().tickMs(), "restart from file: " + error);
        a_command.unError = ERR_FILE;
    }
}

void SimCciEngine::runInfo(Command& a_command)
{
    const std::string path = hostFile(localPath(kInfoFile));
    SimParams& params = *m_runtime.params();
    // Declared before the document, which uses it until finish and must not outlive it.
    AcxHostFileSystem files;
    SimAcxDocument doc(files, path.c_str());
    auto textItem = [&doc](const char* a_strName, const std::string& a_value) {
        doc.open(Home::TAG_ITEM);
        doc.text(Home::TAG_NAME, a_strName);
        doc.text(Home::TAG_VALUE, a_value);
        doc.close();
    };
    // open and close nest as list, component, item. Each component has its own close after that of
    // its last item, and finish closes the root.
    doc.open(Home::TAG_COMPONENT_LIST);
    doc.open(Home::TAG_COMPONENT);
    doc.value(Home::TAG_ID, ACX_VT_U16, uint16_t{1});
    doc.value(Home::TAG_TYPE_ID, ACX_VT_U16, uint16_t{0x0101});
    textItem("Name", textOf(params, 7600));
    std::string serial;
    double d = 0;
    // One character per index here, unlike the name, which textOf unpacks two to an index.
    for (uint16_t i = 0; params.readAsRuntime(1, 7758, i, d) && d != 0; ++i) {
        serial.push_back(static_cast<char>(d));
    }
    textItem("Serial number", serial);
    textItem("Firmware version", "V6.1.0");
    doc.open(Home::TAG_ITEM);
    doc.text(Home::TAG_NAME, "Temperature");
    doc.value(Home::TAG_DECIMALS, ACX_VT_U8, uint8_t{1});
    doc.value(Home::TAG_VALUE, ACX_VT_F32, 41.47f);
    doc.close();
    doc.open(Home::TAG_ITEM);
    doc.text(Home::TAG_NAME, "Operating hours");
    doc.value(Home::TAG_KEPT, ACX_VT_U16, uint16_t{2});
    doc.value(Home::TAG_VALUE, ACX_VT_U16, uint16_t{1234});
    doc.close();
    doc.close();
    doc.open(Home::TAG_COMPONENT);
    doc.value(Home::TAG_ID, ACX_VT_U16, uint16_t{2});
    doc.value(Home::TAG_TYPE_ID, ACX_VT_U16, uint16_t{0x0202});
    textItem("Name", "Power module");
    doc.open(Home::TAG_ITEM);
    doc.text(Home::TAG_NAME, "Offset");
    doc.value(Home::TAG_VALUE, ACX_VT_I16, int16_t{-5});
    doc.close();
    doc.close();
    doc.close();
    answerPath(a_command, finishFile(doc, path), kInfoFile);
}

void SimCciEngine::runPartialUpload(Command& a_command)
{
    const std::string group = a_command.arg(0) == 1 ? a_command.text(4) : "";
    // The group becomes a file name in the CD folder, so path separators and dots are refused
    // along with an empty name; 40 characters pass, 41 do not. A first argument other than 1
    // leaves the group empty and ends here too.
    if (group.empty() || group.find_first_of("/\\.") != std::string::npos || group.size() > 40) {
        a_command.unError = ERR_ARGUMENT;
        return;
    }
    const std::string drivePath = std::string(kCdFolder) + group + ".ACX";
    const std::string path = hostFile(localPath(drivePath));
    SimParams& params = *m_runtime.params();
    AcxHostFileSystem files;
    SimAcxDocument doc(files, path.c_str());
    doc.open(Cd::TAG_CD);
    doc.open(Cd::TAG_ELEMENT);
    doc.text(Home::TAG_NAME, group);
    if (group == kRestorePointGroup) {
        // One role record: the role's name and its privilege bits.
        static const char kRole[] = "Drive Ext. Role KPV Standard/Adv";
        // sizeof counts the terminating zero, so the record is 32 characters, the zero and the
        // four bytes below: 37 bytes.
        std::vector<uint8_t> role(kRole, kRole + sizeof(kRole));
        for (uint8_t b : {0x07, 0x00, 0x00, 0x00}) {
            role.push_back(b);
        }
        doc.open(Cd::TAG_RECORD);
        doc.text(Home::TAG_NAME, "ROLE");
        doc.binary(Home::TAG_VALUE, role.data(), static_cast<uint32_t>(role.size()));
        doc.close();
    } else {
        std::vector<uint8_t> bico;
        for (const SimParamInfo& p : params.table()) {
            // Left out are other drive objects, read-only parameters, those that owns claims for
            // the channel, and types writeParamValue has no case for: 64-bit integers would end up
            // as floats and lose digits.
            if (p.unDo != DRIVE_OBJECT || !p.bWritable || owns(p.unDo, p.unNumber) || p.unType >= HOST_PT_FLOAT + 1 ||
                p.unType == HOST_PT_I64 || p.unType == HOST_PT_U64) {
                continue;
            }
            // At most the first four indices are written. A single index is named like p10,
            // several like p1082[0] and p1082[1], the form DownloadReader parses.
            for (uint16_t i = 0; i < p.unIndices && i < 4; ++i) {
                double d = 0;
                params.readAsRuntime(p.unDo, p.unNumber, i, d);
                doc.open(Cd::TAG_RECORD);
                char szName[16];
                if (p.unIndices > 1) {
                    std::snprintf(szName, sizeof(szName), "p%u[%u]", unsigned{p.unNumber}, unsigned{i});
                } else {
                    std::snprintf(szName, sizeof(szName), "p%u", unsigned{p.unNumber});
                }
                doc.text(Home::TAG_NAME, szName);
                writeParamValue(doc, p.unType, d);
                doc.close();
            }
            // Interconnections are gathered over all indices with a default, not just the first
            // four, and end up in the one DATA record after the loop.
            for (uint16_t i = 0; i < p.defaults.size(); ++i) {
                SimBicoLink link;
                if (params.bicoSource(p.unDo, p.unNumber, i, link)) {
                    const std::vector<uint8_t> r = bicoRecord(p.unDo, p.unNumber, i, link);
                    bico.insert(bico.end(), r.begin(), r.end());
                }
            }
        }
        doc.open(Cd::TAG_RECORD);
        doc.text(Home::TAG_NAME, "DATA");
        doc.binary(Home::TAG_VALUE, bico.data(), static_cast<uint32_t>(bico.size()));
        doc.close();
        const std::vector<uint8_t> topo = topologyOf(textOf(params, 7600));
        doc.open(Cd::TAG_RECORD);
        doc.text(Home::TAG_NAME, "BINARY_TOPO");
        doc.binary(Home::TAG_VALUE, topo.data(), static_cast<uint32_t>(topo.size()));
        doc.close();
    }
    doc.close();
    doc.close();
    answerPath(a_command, finishFile(doc, path), drivePath);
}

void SimCciEngine::runPartialDownload(Command& a_command)
{
    const std::string path = a_command.arg(0) == 1 ? hostFile(localPath(a_command.text(4))) : "";
    if (path.empty() || !fs::is_regular_file(path)) {
        a_command.unError = ERR_FILE;
        return;
    }
    DownloadReader points;
    if (!readAcxFile(path.c_str(), points)) {
        a_command.unError = ERR_FILE;
        return;
    }
    SimParams& params = *m_runtime.params();
    // A refused point does not stop the loop: the others are still stored and the command ends
    // with ERR_ARGUMENT. The records name no drive object, so all go to DRIVE_OBJECT, the one
    // runPartialUpload writes.
    for (const DownloadReader::Point& p : points.points) {
        if (!params.store(DRIVE_OBJECT, p.unParam, p.unIndex, &p.dValue, 1)) {
            a_command.unError = ERR_ARGUMENT;
        }
    }
    for (const std::vector<uint8_t>& r : points.bico) {
        // Reassembles the little-endian words bicoRecord laid down: 7, 6, 5 are the source's
        // object, parameter and index, 3, 2, 1 the sink's.
        auto w = [&r](int i) {
            return static_cast<uint16_t>(r[2 * i] | (r[2 * i + 1] << 8));
        };
        SimBicoLink link{w(7), w(6), w(5), 0};
        std::memcpy(&link.unFixed, &r[16], sizeof(uint32_t));
        if (!params.setBicoSource(w(3), w(2), w(1), link)) {
            a_command.unError = ERR_ARGUMENT;
        }
    }
}

void SimCciEngine::runUpload(Command& a_command, const char* a_strName)
{
    const std::string drivePath = std::string(kBackupFolder) + a_strName;
    const std::string path = hostFile(localPath(drivePath));
    bool bOk = !path.empty();
    if (bOk && a_command.unOpcode == CCI_OP_EXPORT_ISSUING_CERT) {
        bOk = writeIssuerCertificate(path);
    } else if (bOk && a_command.unOpcode == CCI_OP_VERSIONS_UPLOAD) {
        bOk = writeZip(path, "VERSIONS.TXT", "firmware V6.1.0\n");
    } else if (bOk) {
        // The entry name is the one runRestartFromFile looks for, so the two must keep using the
        // same constant.
        bOk = writeZip(path, kBackupEntry, m_runtime.params()->backupText());
    }
    answerPath(a_command, bOk, drivePath);
}

void SimCciEngine::runSave(Command& a_command)
{
    // The save ran on its own task since the command came (finish waits for it).
    const std::shared_future<bool>& save = m_aSlots[a_command.unSlot].save;
    // get blocks until the task has ended. A slot without a started save has an invalid future, on
    // which get must not be called; it counts as a failed save.
    if (!save.valid() || !save.get()) {
        a_command.unError = ERR_FILE;
    }
}

void SimCciEngine::runAckFaults(Command&)
{
    m_runtime.drive().acknowledge();
}

void SimCciEngine::runTrace(Command& a_command)
{
    const uint32_t unOpcode = a_command.unOpcode;
    // This command and the next come before the handle check: one hands the handle out, the other
    // carries a path at 0, where the remaining commands have their handle.
    if (unOpcode == CCI_OP_T_GET_HANDLES) {
        a_command.answer = {1, m_unTraceHandle};
        return;
    }
    if (unOpcode == CCI_OP_T_SET_CONF) {
        const std::string path = hostFile(localPath(a_command.text(0)));
        unzFile uf = path.empty() ? nullptr : unzOpen(path.c_str());
        if (uf == nullptr) {
            a_command.unError = ERR_FILE;
            return;
        }
        unzClose(uf);
        return;
    }
    if (a_command.arg(0) != m_unTraceHandle) {
        a_command.unError = ERR_ARGUMENT;
        return;
    }
    switch (unOpcode) {
    case CCI_OP_T_GET_STATE: a_command.answer = {m_unTraceState}; break;
    case CCI_OP_T_START: m_unTraceState = 1; break;
    case CCI_OP_T_STOP:
    case CCI_OP_T_RESET: m_unTraceState = 0; break;
    case CCI_OP_T_GET_CONF: {
        // The drive hands over the trace configuration it holds, a first one when it has none.
        const std::string path = hostFile(localPath(kTraceArchive));
        std::error_code ec;
        const bool bHeld = !path.empty() && fs::is_regular_file(path, ec);
        // The archive is written only when none is there, so a configuration already in place is
        // handed over unchanged.
        answerPath(a_command, bHeld || (!path.empty() && writeZip(path, "TRC00000.ACX", "trace configuration\n")),
                   kTraceArchive);
        break;
    }
    case CCI_OP_T_GET_DATA: {
        const std::string path = hostFile(localPath(kTraceData));
        AcxHostFileSystem files;
        SimAcxDocument doc(files, path.c_str());
        doc.value(Home::TAG_VALUE, ACX_VT_U32, m_unTraceState);
        answerPath(a_command, finishFile(doc, path), kTraceData);
        break;
    }
    default: break;
    }
}

void SimCciEngine::runDms(Command& a_command)
{
    // Needs a secret to be set, so without one CHECK answers 0, and CHANGE and DEACTIVATE fail
    // with ERR_DMS, whatever text they bring.
    auto matches = [this](const std::string& a_secret) {
        return m_dms.bSet && secretHash(m_dms, a_secret) == m_dms.unSecretHash;
    };
    switch (a_command.unOpcode) {
    case CCI_OP_STATUS_DMS: a_command.answer = {m_dms.bSet ? 1u : 0u}; break;
    case CCI_OP_GET_SALT_DMS:
        // Five zeroed words receive the salt's bytes, so abySalt must not grow beyond them.
        a_command.answer.assign(5, 0);
        std::memcpy(a_command.answer.data(), m_dms.abySalt, sizeof(m_dms.abySalt));
        break;
    case CCI_OP_SET_DMS: {
        const std::string secret = a_command.text(0, 100);
        // A secret in place is not overwritten; it has to be changed or deactivated with the
        // present one first.
        if (m_dms.bSet || secret.empty()) {
            a_command.unError = ERR_DMS;
            break;
        }
        m_dms.unSecretHash = secretHash(m_dms, secret);
        m_dms.bSet = true;
        break;
    }
    case CCI_OP_CHANGE_DMS: {
        // The command carries two texts, the present secret at 0 and the new one at 100; an empty
        // new one is refused like a wrong present one.
        const std::string next = a_command.text(100, 100);
        if (!matches(a_command.text(0, 100)) || next.empty()) {
            a_command.unError = ERR_DMS;
            break;
        }
        m_dms.unSecretHash = secretHash(m_dms, next);
        break;
    }
    case CCI_OP_CHECK_DMS: a_command.answer = {matches(a_command.text(0, 100)) ? 1u : 0u}; break;
    case CCI_OP_DEACTIVATE_DMS:
        if (!matches(a_command.text(0, 100))) {
            a_command.unError = ERR_DMS;
            break;
        }
        // The old hash stays behind but has no effect, since matches looks at bSet first.
        m_dms.bSet = false;
        break;
    default: break;
    }
}

void SimCciEngine::runRtc(Command& a_command)
{
    using namespace std::chrono;
    const year_month_day date{year{static_cast<int>(a_command.arg(0))}, month{a_command.arg(1)}, day{a_command.arg(2)}};
    const uint32_t unHour = a_command.arg(3);
    const uint32_t unMinute = a_command.arg(4);
    const uint32_t unSecond = a_command.arg(5);
    // ok refuses dates that do not exist, such as 30 February. Years before 1970 would make the
    // day count negative, which the unsigned field cannot hold.
    if (!date.ok() || date.year() < year{1970} || unHour > 23 || unMinute > 59 || unSecond > 59) {
        a_command.unError = ERR_ARGUMENT;
        return;
    }
    const auto days = sys_days(date).time_since_epoch().count();
    // Days since 1970-01-01 and milliseconds of the day: 2 January 1970 at 12:30:15 gives 1 and
    // 45015000.
    m_runtime.clock().setDateTime(
        HostDateTime{static_cast<uint32_t>(days), ((unHour * 60 + unMinute) * 60 + unSecond) * 1000});
}

void SimCciEngine::runCheckFw(Command& a_command)
{
    const std::string name = a_command.text(0, 12);
    // Looks in the folder that CCI_OP_PATH_INFO answers. Only the file's presence is tested; the
    // version answered is the constant.
    const std::string path = hostFile(localPath(std::string(kUploadFolder) + name));
    if (name.empty() || path.empty() || !fs::is_regular_file(path)) {
        a_command.unError = ERR_FILE;
        return;
    }
    a_command.answer = {kFirmwareVersion, 1};  // the file holds a newer version
}

void SimCciEngine::runCommissioning(Command& a_command)
{
    SimParams& params = *m_runtime.params();
    double dState = 0;
    // Read first, so that a command that does not change the state still answers the present one.
    params.readAsRuntime(DRIVE_OBJECT, kCommissioningState, 0, dState);
    switch (a_command.unOpcode) {
    case CCI_OP_CMI_DRV_START: {
        const double dMode = a_command.arg16(2);
        if (dMode != 0 && dMode != 1 && dMode != 10 && dMode != 95) {
            a_command.unError = ERR_ARGUMENT;
            return;
        }
        dState = dMode;
        params.store(DRIVE_OBJECT, kCommissioningState, 0, &dState, 1);
        break;
    }
    case CCI_OP_CMI_DRV_CALC_MOT:
        dState = 10;  // the motor data are calculated
        params.store(DRIVE_OBJECT, kCommissioningState, 0, &dState, 1);
        break;
    case CCI_OP_CMI_DRV_SET: {
        // Select: the parameter, DSet: its index, then the value (float, or
        // unsigned 32-bit for 3935).
        const uint32_t unSelect = a_command.arg(1) & 0xFFFF;
        const uint32_t unIndex = a_command.arg(1) >> 16;
        float f = 0;
        const uint32_t unBits = a_command.arg(2);
        // arg(2) holds the bit pattern of a float, so it is copied and not converted: 0x3F800000
        // becomes 1.0.
        std::memcpy(&f, &unBits, sizeof(f));
        const double dValue = unSelect == 3935 ? static_cast<double>(a_command.arg(3)) : static_cast<double>(f);
        // The drive's own write: no package hook runs inside the module's parameter access.
        if (!params.store(DRIVE_OBJECT, static_cast<uint16_t>(unSelect), static_cast<uint16_t>(unIndex), &dValue, 1)) {
            a_command.unError = ERR_ARGUMENT;
            return;
        }
        break;
    }
    default: break;
    }
    a_command.answer = {static_cast<uint32_t>(dState)};
}

void SimCciEngine::runBico(Command& a_command)
{
    SimParams& params = *m_runtime.params();
    const uint32_t unSink = a_command.arg(1);
    const auto unSinkDo = static_cast<uint16_t>(unSink >> 16);
    const auto unSinkParam = static_cast<uint16_t>(unSink & 0xFFFF);
    const uint16_t unSinkIndex = bicoSelector(a_command.arg(2));
    SimBicoLink link;
    // Serves both commands: it refuses a sink for which no link can be read, and it fetches the
    // link that GET_BICO answers.
    if (!params.bicoSource(unSinkDo, unSinkParam, unSinkIndex, link)) {
        a_command.unError = ERR_ARGUMENT;
        return;
    }
    if (a_command.unOpcode == CCI_OP_SET_BICO) {
        const uint32_t unSource = a_command.arg(4);
        // The source word is object and parameter, as for the sink: 0x000102D2 is parameter 722 of
        // object 1. A zero word means no source, and the sink takes the fixed value in arg(7).
        link = unSource != 0 ? SimBicoLink{static_cast<uint16_t>(unSource >> 16),
                                           static_cast<uint16_t>(unSource & 0xFFFF), bicoSelector(a_command.arg(5)), 0}
                             : SimBicoLink{0, 0, 0, a_command.arg(7)};
        // A source the drive does not have is no interconnection.
        if (link.unParam != 0 && !params.exists(link.unDo, link.unParam)) {
            a_command.unError = ERR_ARGUMENT;
            return;
        }
        params.setBicoSource(unSinkDo, unSinkParam, unSinkIndex, link);
        return;
    }
    const bool bConnected = link.unParam != 0;
    // Sink, source and fixed value stand at the positions SET_BICO reads them from (1, 2, 4, 5 and
    // 7); word 6 tells whether the sink is connected. Source and fixed value exclude each other,
    // the unused one being 0.
    a_command.answer = {a_command.arg(0),
                        unSink,
                        a_command.arg(2),
                        0,
                        bConnected ? (uint32_t{link.unDo} << 16) | link.unParam : 0,
                        bConnected ? link.unIndex : 0,
                        bConnected ? 1u : 0u,
                        bConnected ? 0 : link.unFixed,
                        0};
}
