// The user database's one lock lives in the core: every package that reads
// what the database hands out as views holds it around the use, whatever
// else that package links.
#include <mutex>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

std::recursive_mutex& HRLN_XUDB_Mutex()
{
    static std::recursive_mutex s_mutex;
    return s_mutex;
}
