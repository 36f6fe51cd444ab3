// Receives the problems of an ACX reader or writer: error means the document
// goes on, fatalError that it ends. Neither side raises warning.
#pragma once

#include <cstdint>

class CAcxErrorHandlerBase {
public:
    virtual ~CAcxErrorHandlerBase() = default;
    virtual void warning(uint32_t a_unCode) = 0;
    virtual void error(uint32_t a_unCode) = 0;
    virtual void fatalError(uint32_t a_unCode) = 0;
    // Called when a document starts.
    virtual void reset() {}
};
