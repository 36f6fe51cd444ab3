#include "host/sim/SimStateLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SimStateLock::~SimStateLock()
{
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
}

bool SimStateLock::take(const std::filesystem::path& a_folder, std::string& a_strRefusal)
{
    const auto cannot = [&](const std::string& a_strWhy) {
        a_strRefusal = "the state folder " + a_folder.string() + " cannot be locked (" + a_strWhy + ")";
        return false;
    };
    // Opening an existing lock file changes nothing of it: a refused start
    // leaves the folder as it was.
    const int nFd = ::open((a_folder / FILE_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (nFd < 0) {
        return cannot(strerror(errno));
    }
    // A record lock rather than flock: the kernel names its holder. The
    // holder may end between the refusal and the question: then try again.
    std::string strWhy = "its lock changes hands too often";
    pid_t pidHolder = 0;
    for (int nTry = 0; nTry < 5 && pidHolder == 0; ++nTry) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(nFd, F_SETLK, &lock) == 0) {
            m_nFd = nFd;
            return true;
        }
        if (errno != EACCES && errno != EAGAIN) {
            strWhy = strerror(errno);
            break;
        }
        if (::fcntl(nFd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
            pidHolder = lock.l_pid;
        }
    }
    ::close(nFd);
    if (pidHolder == 0) {
        return cannot(strWhy);
    }
    a_strRefusal = "the state folder " + a_folder.string() + " is in use by another controller (process " +
                   std::to_string(pidHolder) + ")";
    return false;
}
