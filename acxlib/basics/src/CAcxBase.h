// What a reader and a writer share: the error handler they report to and the
// file system they work through (neither owned).
#pragma once

#include "acxlib/basics/src/AcxFormat.h"
#include "acxlib/basics/src/CAcxErrorHandlerBase.h"
#include "acxlib/filesys/src/CAcxFileSystemBase.h"

class CAcxBase {
public:
    virtual ~CAcxBase() = default;

    virtual void reset() = 0;
    virtual void setErrorHandler(CAcxErrorHandlerBase* a_pHandler) { m_pErrorHandler = a_pHandler; }
    virtual void setFileSystem(CAcxFileSystemBase* a_pFileSystem) { m_pFileSystem = a_pFileSystem; }
    virtual CAcxFileSystemBase* getFileSystem() const { return m_pFileSystem; }
    virtual CAcxFileHandleBase* getAcxFile() const = 0;
    virtual CAcxErrorHandlerBase* getErrorHandler() const { return m_pErrorHandler; }
    virtual void abort() = 0;

protected:
    CAcxErrorHandlerBase* m_pErrorHandler = nullptr;
    CAcxFileSystemBase* m_pFileSystem = nullptr;
};
