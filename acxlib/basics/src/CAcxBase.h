// What a reader and a writer share: the error handler they report to and the
// file system they work through (neither owned), and the file they have open.
#pragma once

#include "acxlib/basics/src/AcxFormat.h"
#include "acxlib/basics/src/CAcxErrorHandlerBase.h"
#include "acxlib/filesys/src/CAcxFileSystemBase.h"

#include <utility>

class CAcxBase {
public:
    virtual ~CAcxBase() = default;

    virtual void reset() = 0;
    virtual void setErrorHandler(CAcxErrorHandlerBase* a_pHandler) { m_pErrorHandler = a_pHandler; }
    virtual void setFileSystem(CAcxFileSystemBase* a_pFileSystem) { m_pFileSystem = a_pFileSystem; }
    virtual CAcxFileSystemBase* getFileSystem() const { return m_pFileSystem; }
    virtual CAcxFileHandleBase* getAcxFile() const { return m_file.get(); }
    virtual CAcxErrorHandlerBase* getErrorHandler() const { return m_pErrorHandler; }
    virtual void abort() = 0;

protected:
    // Closes the open file through its file system (the close's result, 0 when none is open).
    int32_t closeAcxFile()
    {
        const int32_t nResult = (m_file && m_pFileSystem != nullptr) ? m_pFileSystem->closeFile(std::move(m_file)) : 0;
        m_file.reset();
        return nResult;
    }

    CAcxErrorHandlerBase* m_pErrorHandler = nullptr;
    CAcxFileSystemBase* m_pFileSystem = nullptr;
    AcxFilePtr m_file;
};
