/*
 * Builds an ACX file by driving one writer from start to end, and reads one by feeding it to a
 * handler. The constructor connects the error recorder, file system and tag stack before it starts
 * the document and opens the root tag; finish closes that root, so callers balance only their own
 * open and close calls. The single write calls report nothing: errors gather in the recorder,
 * which finish checks.
 */
#include "host/sim/SimAcxDocument.h"

#include "acxlib/reader/src/CAcxReader.h"
#include "acxlib/tool/AcxHostFileSystem.h"

SimAcxDocument::SimAcxDocument(CAcxFileSystemBase& a_files, const char* a_strPath) : m_strPath(a_strPath)
{
    m_writer.setErrorHandler(&m_errors);
    m_writer.setFileSystem(&a_files);
    m_writer.setNLTagStack(&m_stack);
    m_writer.startDocument(a_strPath, 0, 0);
    open(ACX_ROOT_TAG);
}

void SimAcxDocument::open(uint32_t a_unTagId)
{
    m_writer.startTagNL(a_unTagId, ACX_TYPE_COMPOUND, true);
}

void SimAcxDocument::close()
{
    m_writer.endTagNL();
}

void SimAcxDocument::text(uint32_t a_unTagId, const std::string& a_text)
{
    m_writer.startTag(a_unTagId, ACX_TYPE_STRING, static_cast<uint32_t>(a_text.size()));
    m_writer.writeData(ACX_VT_STRING, a_text.data(), static_cast<uint32_t>(a_text.size()));
    m_writer.endTag();
}

void SimAcxDocument::binary(uint32_t a_unTagId, const void* a_pData, uint32_t a_unLength)
{
    m_writer.startTag(a_unTagId, ACX_TYPE_BINARY, a_unLength);
    m_writer.writeData(ACX_VT_BINARY, a_pData, a_unLength);
    m_writer.endTag();
}

bool SimAcxDocument::finish(std::string& a_strError)
{
    close();
    m_writer.endDocument();
    if (m_errors.lastCode() != 0) {
        a_strError = "ACX error " + std::to_string(m_errors.firstCode()) + " writing " + m_strPath;
        return false;
    }
    return true;
}

bool readAcxFile(const char* a_strPath, CAcxContentHandlerBase& a_handler)
{
    // The reader holds pointers to both helpers, so they are declared before it and destroyed
    // after it.
    AcxHostFileSystem files;
    AcxErrorRecorder errors;
    CAcxReader reader;
    reader.setFileSystem(&files);
    reader.setErrorHandler(&errors);
    reader.setContentHandler(&a_handler);
    return reader.parse(a_strPath) && errors.lastCode() == 0;
}
