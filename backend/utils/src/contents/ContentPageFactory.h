// The contents of the parameter pages by page key: the first letter names the
// family ('c' commissioning, 'i' home information, 'm' I/O, 'p' communication,
// 's' safety wizard, any other the status words), and two fixed classes for
// the user-defined lists and the safety wizard. A content the holder owned
// before is destroyed first; a refused allocation leaves it empty.
#pragma once

#include <string_view>

#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentParamPage.h"
#include "backend/utils/src/contents/ContentSafetyCommissioning.h"
#include "backend/utils/src/contents/ContentUdl.h"

using PageContentHolder = ContentPtr<ContentParamPage>;

void createPageContent(PageContentHolder& a_out, char a_chLetter, std::string_view a_secId);
void createUdlContent(ContentPtr<ContentUdl>& a_out, std::string_view a_secId);
void createSafetyContent(ContentPtr<ContentSafetyCommissioning>& a_out, std::string_view a_secId);
