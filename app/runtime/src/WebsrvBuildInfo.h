// The module's build record: short version, library version text, build info.
#pragma once

// "V6.1"
const char* getVersionShort();
// The first 13 characters of the build's version string ("LIB V...").
const char* getLibVersionText();
// The whole build text (version, date, label).
const char* getBuildInfo();
