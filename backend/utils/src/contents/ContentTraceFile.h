// The trace files the drive recorded, with their file times:
// [["TRACE/<name>","<time>"],..] over the folders USER/QUORVANT/DATA/TRACE,
// USER/QUORVANT/DATA/TRACE/RESM and INSTALL/QUORVANT/TRACE (subfolders are
// not listed). A missing folder lists nothing.
#pragma once

#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentIf.h"

class ContentJsonWriter;

class ContentTraceFile : public ContentBase, public ContentIf {
public:
    char* createContent(std::string_view) override { return getPage(); }
    char* getPage();
    // The entries of one folder (index into the folder table) into an open array.
    void getTraceFiles(size_t a_unFolder, ContentJsonWriter& a_writer);
};
