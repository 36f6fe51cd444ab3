// Per-opcode arguments of the commands and the members of their answers, and
// the path rules between the drive's file paths ("/RAMDISK/...", "/TEMP/...")
// and the web server's drive letters ("A:/...", "G:/...").
#pragma once

#include <cstddef>
#include <cstdint>

#include "backend/cci/src/CciTypes.h"
#include "backend/utils/src/base/ZipArchive.h"

class CciCmdArg;
class ContentJsonWriter;
class WebCciSession;

enum : uint32_t {
    CCI_PATH_TO_LOCAL = 0,  // drive form to drive letter
    CCI_PATH_TO_DRIVE = 1,  // drive letter to drive form
};

inline constexpr const char* CCI_BACKUP_PATH = "A:/WEB_BACKUP.ZIP";
inline constexpr const char* CCI_TRACE_FOLDER = "A:/TMP_WEBTRACE";
inline constexpr const char* CCI_UPLOAD_NAME = "U.ZIP";
inline constexpr const char* CCI_TRACE_ARCHIVE = "TRACE.ZIP";
constexpr uint32_t CCI_PATH_TEXT_MAX = 100;  // path answers of PathInfo and the like

// The limits of unpacking the drive's trace configuration (TGetConf), from
// the server's configuration at start.
void setTraceArchiveLimits(const ZipUnpackLimits& a_limits);

// Arguments of the opcodes this step handles: 1 when it handled the opcode.
// a_unResult becomes something other than 3 when the command must not go out.
uint32_t prepareCommandArguments(WebCciSession& a_session, CciCmdArg& a_block, uint32_t& a_unResult,
                                 const CciCommand& a_command);
// Arguments of every other opcode (the last branch is the BICO preparation).
void prepareArgumentsW333(WebCciSession& a_session, uint32_t a_unOpcode, CciCmdArg& a_block,
                          const CciCommand& a_command, uint32_t& a_unResult);

// Maps a path by the first pair whose element on the "from" side occurs in
// it: the other element followed by what comes after the hit. False (a_pOut
// unchanged) when no pair matches.
bool repairPathBackup(const char* a_strIn, char* a_pOut, size_t a_unOutSize, uint32_t a_unDirection);
bool repairPath(const char* a_strIn, char* a_pOut, size_t a_unOutSize);
// Appends a_strName (kind 1) or "U.ZIP" to the path.
void addNameToPath(char* a_pPath, size_t a_unSize, const char* a_strName, uint32_t a_unKind);
// The answer's path becomes the session's upload path.
void handlePathInfo(WebCciSession& a_session, const CciCmdArg& a_block);
// Answer members of the opcodes of this step: 1 when it handled the opcode.
uint32_t createJsonCommon(WebCciSession& a_session, uint32_t a_unOpcode, uint32_t a_unCmdHandler,
                          const CciCmdArg& a_block, ContentJsonWriter& a_writer);
void writeAcxPathEmpty(ContentJsonWriter& a_writer);
// The drive's trace handle (answer of TGetHandles), sent with the trace commands.
uint32_t& cciTraceHandle();
// The leading decimal number of a text (optional sign); 0 without digits.
int32_t cciTextToInt(const CciArgText& a_text);
