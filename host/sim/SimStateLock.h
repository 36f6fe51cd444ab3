// A state folder serves one controller at a time: a second one on the same
// folder would empty the first one's RAM drive under it (its users with it).
// The claim is a lock on a file in the folder, taken before anything there is
// touched and held while the process runs; it ends with the process, so a
// controller that died leaves nothing that keeps the next one out.
#pragma once

#include <filesystem>
#include <string>

class SimStateLock {
public:
    SimStateLock() = default;
    ~SimStateLock();
    SimStateLock(const SimStateLock&) = delete;
    SimStateLock& operator=(const SimStateLock&) = delete;

    // Takes the folder (which must exist) for this process. False when it
    // cannot, a_strRefusal naming the folder and the process that holds it
    // (or why it cannot be locked).
    bool take(const std::filesystem::path& a_folder, std::string& a_strRefusal);

    static constexpr const char* FILE_NAME = "controller.lock";

private:
    int m_nFd = -1;
};
