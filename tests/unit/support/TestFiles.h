// Whole files of the host for the unit tests, and shell commands.
#pragma once

#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& a_strPath);
void WriteFile(const std::string& a_strPath, const std::string& a_strText);
// Replaces the content of the first <a_strTag> element up to the last
// </a_strTag> of a configuration text; a search, not a regular expression,
// whose matcher recurses once a character of the whole file.
void ReplaceSection(std::string& a_config, const std::string& a_strTag, const std::string& a_strContent);
// The paths of the files in a folder, sorted (a fuzz corpus, for one).
std::vector<std::string> SortedFiles(const std::string& a_strFolder);
// Runs a shell command; its exit status (output and errors go to a_pOutput
// when given, else are dropped).
int RunCommand(const std::string& a_command, std::string* a_pOutput = nullptr);
