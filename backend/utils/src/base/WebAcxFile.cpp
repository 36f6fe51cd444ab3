/*
 * Edits the paths of drive ACX files and parses the file behind a path into a content handler. The
 * constructor turns the path to forward slashes, which the later edits rely on to find the file
 * name and language folder. Those edits overwrite characters in place, so the path keeps its
 * length, and the next load uses whatever path results. The trace archive's entry naming and the
 * error handlers stand beside this; load uses the recorder for its error code.
 */
#include "backend/utils/src/base/WebAcxFile.h"

#include <cstdio>
#include <cstring>

#include "acxlib/filesys/src/CAcxMMFileSystem.h"
#include "acxlib/filesys/src/CAcxZFileSystem.h"
#include "acxlib/reader/src/CAcxReader.h"
#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/base/ZipFileIo.h"

namespace {

// Each name must have exactly three characters, as applyLanguageFolder copies three bytes over the
// path. Indexes 1 and 2 share a folder.
const char* const kLanguageFolders[WebAcxBase::LANGUAGES] = {"DEU", "ENG", "ENG", "ITA", "FRA", "ESP", "CHS"};

constexpr size_t kMinNumberedPath = 11;  // room for "PD000000.ACX" and a little more
constexpr size_t kNumberDigits = 6;

}  // namespace

WebAcxBase::WebAcxBase(const char* a_strPath, bool a_bBuffered)
    : m_strPath(a_strPath ? a_strPath : ""), m_byBuffered(a_bBuffered ? 1 : 0)
{
    if (m_strPath.empty()) {
        hostTrace(TRACE_MASK_WEBACX, 1, "WebAcxBase without a path");
        hostAssert("/backend/utils/src/base/webacxbase", 59);
    }
    for (char& ch : m_strPath) {
        if (ch == '\\') {
            ch = '/';
        }
    }
    hostTrace(TRACE_MASK_WEBACX, 4, "WebAcxBase path:%s", m_strPath.c_str());
}

const char* WebAcxBase::languageFolder(uint32_t a_unIndex)
{
    return a_unIndex < LANGUAGES ? kLanguageFolders[a_unIndex] : "";
}

void WebAcxBase::setFileNumber(uint32_t a_unNumber)
{
    // A path that is too short or a number of more than six digits leaves the path as it was,
    // without a report.
    if (m_strPath.size() < kMinNumberedPath || a_unNumber > FILE_NUMBER_MAX) {
        return;
    }
    char szDigits[kNumberDigits + 1];
    std::snprintf(szDigits, sizeof(szDigits), "%06u", a_unNumber);
    const size_t unSlash = m_strPath.rfind('/');
    // In "/a/PD000000.ACX" the last slash is at 2, so the digits start at 5. Without a slash they
    // start at 2.
    const size_t unStart = (unSlash == webstl::string::npos ? 0 : unSlash + 1) + 2;
    for (size_t i = 0; i < kNumberDigits && unStart + i < m_strPath.size(); ++i) {
        m_strPath[unStart + i] = szDigits[i];
    }
}

void WebAcxBase::applyLanguageFolder()
{
    const size_t unSlash = m_strPath.rfind('/');
    // The three letters need a character before them: "/ENG/PD000000.ACX" has its slash at 4 and
    // is changed, "ENG/PD000000.ACX" has it at 3 and is left alone.
    if (unSlash == webstl::string::npos || unSlash < 4) {
        return;
    }
    std::memcpy(&m_strPath[unSlash - 3], languageFolder(m_unLanguage), 3);
}

bool WebAcxBase::setLanguage(uint32_t a_unIndex)
{
    if (a_unIndex >= LANGUAGES || a_unIndex == m_unLanguage) {
        return false;
    }
    const uint32_t unBefore = m_unLanguage;
    m_unLanguage = a_unIndex;
    applyLanguageFolder();
    // A result of 0 is taken as found. The test needs the new path, so the folder is applied
    // first.
    if (CFsApi::fs_Exists(m_strPath.c_str()) == 0) {
        return true;
    }
    m_unLanguage = FALLBACK_LANGUAGE;
    applyLanguageFolder();
    // Falling back may end where it began: from index 1 to a missing language gives false, from
    // index 2 it gives true. The fallback file itself is not checked.
    return m_unLanguage != unBefore;
}

bool WebAcxFile::load(CAcxContentHandlerBase& a_handler)
{
    ZipFileIo driveFiles;
    // Declared before windows, which receives its address, so that it is destroyed after it.
    CAcxZFileSystem gzipFiles;
    CAcxMMFileSystem windows(1, &gzipFiles);
    CAcxReader reader;
    AcxErrorRecorder errors;
    reader.setFileSystem(m_byBuffered != 0 ? static_cast<CAcxFileSystemBase*>(&windows) : &driveFiles);
    reader.setErrorHandler(&errors);
    reader.setContentHandler(&a_handler);
    const bool bParsed = reader.parse(m_strPath.c_str());
    // The recorder is new for each load, so no code carries over from an earlier one. Warnings are
    // recorded too and can be the code kept here.
    m_unLoadError = errors.lastCode();
    return bParsed;
}

void AcxErrorRecorder::record(uint32_t a_unCode)
{
    // Codes 5 and then 7 leave 5 as the first and 7 as the last.
    if (m_unLast == 0) {
        m_unFirst = a_unCode;
    }
    m_unLast = a_unCode;
}

void WebAcxTraceFileBase::entryName(char* a_strPath)
{
    const size_t unLen = std::strlen(a_strPath);
    if (unLen > m_unPrefixLength) {
        // The prefix and the separator after it go.
        std::memmove(a_strPath, a_strPath + m_unPrefixLength + 1, unLen - m_unPrefixLength);
    }
}

bool WebAcxTraceFile::include(const char* a_strName)
{
    // The whole string must match, so a name with a folder in front is left out.
    return a_strName != nullptr && std::strcmp(a_strName, TRACE_FILE) == 0;
}

void CdFileErrorHandler::warning(uint32_t a_unCode)
{
    hostTrace(TRACE_MASK_CDFILE, 4,
              "Warning, for explanation see /armprog/sw_sd/global/acxerrorcodes Warning, when parsing CD file %ld\n\r",
              static_cast<long>(a_unCode));
}

void CdFileErrorHandler::error(uint32_t a_unCode)
{
    // Errors and fatal errors are kept apart, and neither is reset between files; warnings are
    // only traced.
    m_unLastError = a_unCode;
    hostTrace(TRACE_MASK_CDFILE, 4,
              "Error, when parsing CD file   %ld\n\rFor explanation see /armprog/sw_sd/global/acxerrorcodes",
              static_cast<long>(a_unCode));
}

void CdFileErrorHandler::fatalError(uint32_t a_unCode)
{
    m_unLastFatal = a_unCode;
    hostTrace(TRACE_MASK_CDFILE, 4,
              "QDX: ACX-ERROR found! FATAL ERROR: %ld\n\rFor explanation see /armprog/sw_sd/global/acxerrorcodes",
              static_cast<long>(a_unCode));
}
