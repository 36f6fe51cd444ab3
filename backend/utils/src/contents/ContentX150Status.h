// How the X150 interface is wired and whether the drive serves only HTTPS:
// {"X150Status":"<p8984[1]>","isHttpsOnly":"<bit 1 of p8986>"}, or no text
// when either cannot be read.
#pragma once

#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentIf.h"

class ContentX150Status : public ContentBase, public ContentIf {
public:
    char* createContent(std::string_view a_secToken) override;
};
