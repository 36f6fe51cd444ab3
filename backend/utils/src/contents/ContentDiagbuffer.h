// The runtime's diagnostic buffer, newest entry first: one array per entry,
// ["<number>","hh:mm:ss.cc","dd.mm.yy",["<A>","<B>","<C high half>","<C>"]].
#pragma once

#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentIf.h"

class ContentDiagbuffer : public ContentBase, public ContentIf {
public:
    // The token is not read. "[]" when the runtime has no buffer.
    char* createContent(std::string_view a_secToken) override;
};
