// An ACX document written front to back with the module's ACX writer, for
// the simulated drive's own files (description file, information and
// command-data files): compounds opened and closed, values, texts and binary
// data written in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "acxlib/filesys/src/CAcxFileSystemBase.h"
#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "acxlib/writer/src/CAcxNLTagStack.h"
#include "acxlib/writer/src/CAcxWriter.h"
#include "backend/utils/src/base/WebAcxFile.h"

class SimAcxDocument {
public:
    // Starts the document and opens its root tag.
    SimAcxDocument(CAcxFileSystemBase& a_files, const char* a_strPath);

    void open(uint32_t a_unTagId);
    void close();
    template <class T>
    void value(uint32_t a_unTagId, uint32_t a_unCode, T a_value)
    {
        static_assert(sizeof(T) <= 8);
        m_writer.startTag(a_unTagId, CAcx::typeOfValueCode(a_unCode) < 0 ? 0 : CAcx::typeOfValueCode(a_unCode),
                          sizeof(T));
        m_writer.writeData(a_unCode, &a_value, sizeof(T));
        m_writer.endTag();
    }
    void text(uint32_t a_unTagId, const std::string& a_text);
    void binary(uint32_t a_unTagId, const void* a_pData, uint32_t a_unLength);
    // Closes the root tag and the document; false with a message when the
    // writer reported an error.
    bool finish(std::string& a_strError);

private:
    std::string m_strPath;
    AcxErrorRecorder m_errors;
    CAcxNLTagStack m_stack;
    CAcxWriter m_writer;
};

// Reads an ACX file of this computer into a handler; false when the reader
// reported an error.
bool readAcxFile(const char* a_strPath, CAcxContentHandlerBase& a_handler);
