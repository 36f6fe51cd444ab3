// Drive ACX files by path: the naming rules of drive files (a numbered file
// name, a language folder) and loading with a content handler. Also the trace
// files' archive controller and the error handlers of loading and of
// command-data files.
#pragma once

#include <cstdint>

#include "acxlib/basics/src/CAcxErrorHandlerBase.h"
#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "backend/utils/src/base/ZipArchive.h"

class WebAcxBase {
public:
    static constexpr uint32_t LANGUAGES = 7;
    static constexpr uint32_t DEFAULT_LANGUAGE = 2;
    static constexpr uint32_t FALLBACK_LANGUAGE = 1;  // "ENG"
    static constexpr uint32_t FILE_NUMBER_MAX = 999999;

    // Backslashes in the path become '/'. a_bBuffered reads through the
    // buffered gzip file systems (every user of this system sets it).
    WebAcxBase(const char* a_strPath, bool a_bBuffered);
    virtual ~WebAcxBase() = default;

    // Writes n as 6 digits over the 6 characters that follow the first two of
    // the file name (PD000000.ACX with 3 gives PD000003.ACX).
    virtual void setFileNumber(uint32_t a_unNumber);
    // Replaces the 3 characters before the last '/' with the language's folder.
    virtual void applyLanguageFolder();
    // False for an unknown or unchanged index; a language whose file is
    // missing falls back to "ENG".
    bool setLanguage(uint32_t a_unIndex);

    const char* path() const { return m_strPath.c_str(); }
    uint32_t language() const { return m_unLanguage; }
    static const char* languageFolder(uint32_t a_unIndex);

protected:
    webstl::string m_strPath;
    uint8_t m_byBuffered;
    uint32_t m_unLanguage = DEFAULT_LANGUAGE;
};

class WebAcxFile : public WebAcxBase {
public:
    using WebAcxBase::WebAcxBase;

    // Parses the file into the handler; opens and closes it on every call.
    // True whenever parsing ran; what went wrong is loadError().
    bool load(CAcxContentHandlerBase& a_handler);
    // The last ACX error code of the last load, 0 for none.
    uint32_t loadError() const { return m_unLoadError; }

private:
    uint32_t m_unLoadError = 0;
};

// Keeps the first and the last code reported.
class AcxErrorRecorder : public CAcxErrorHandlerBase {
public:
    void warning(uint32_t a_unCode) override { record(a_unCode); }
    void error(uint32_t a_unCode) override { record(a_unCode); }
    void fatalError(uint32_t a_unCode) override { record(a_unCode); }
    uint32_t firstCode() const { return m_unFirst; }
    uint32_t lastCode() const { return m_unLast; }

private:
    void record(uint32_t a_unCode);

    uint32_t m_unLast = 0;
    uint32_t m_unFirst = 0;
};

// Archive controller of the trace archive: entry names are paths without the
// folder prefix and its separator.
class WebAcxTraceFileBase : public ZipArchiveController {
public:
    explicit WebAcxTraceFileBase(uint32_t a_unPrefixLength) : m_unPrefixLength(a_unPrefixLength) {}

    bool include(const char*) override { return true; }
    void entryName(char* a_strPath) override;
    int32_t compressionLevel() override { return -1; }   // zlib's default
    int32_t compressionMethod() override { return 8; }   // deflate
    int32_t compressionStrategy() override { return 0; }

private:
    uint32_t m_unPrefixLength;
};

// Only the drive's trace file goes into the archive.
class WebAcxTraceFile : public WebAcxTraceFileBase {
public:
    static constexpr const char* TRACE_FILE = "TRC00000.ACX";

    using WebAcxTraceFileBase::WebAcxTraceFileBase;
    bool include(const char* a_strName) override;
};

// Error handler of reading and writing command-data files: traces every
// report and keeps the last error and the last fatal code for its owner.
class CdFileErrorHandler : public CAcxErrorHandlerBase {
public:
    void warning(uint32_t a_unCode) override;
    void error(uint32_t a_unCode) override;
    void fatalError(uint32_t a_unCode) override;
    uint32_t lastError() const { return m_unLastError; }
    uint32_t lastFatal() const { return m_unLastFatal; }

private:
    uint32_t m_unLastError = 0;
    uint32_t m_unLastFatal = 0;
};
