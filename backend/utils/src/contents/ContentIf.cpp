#include "backend/utils/src/contents/ContentIf.h"

#include <cstring>

#include "backend/utils/src/contents/ContentJsonWriter.h"

void freeContentText(char* a_pText) noexcept
{
    if (a_pText != nullptr) {
        WebHeap::get()->free(0, a_pText);
    }
}

char* contentText(const ContentJsonWriter& a_writer) noexcept
{
    const webstl::string& text = a_writer.str();
    auto* pText = static_cast<char*>(WebHeap::get()->allocate(text.size() + 1));
    if (pText != nullptr) {
        std::memcpy(pText, text.c_str(), text.size() + 1);
    }
    return pText;
}
