/*
 * Runs the user-management operations a module offers through a table of function pointers and
 * turns each outcome into console text. The module stores its table through an exported C
 * function, and an atomic pointer shares it with the threads here. command() handles help, thread
 * and stress itself and passes other words to call(), which finds the first word in a map, checks
 * the word count and runs that entry's lambda. The lambdas share helpers that build arguments,
 * copy what the module allocated and hand it back through the table. A stress run has its own
 * thread, counts in two atomics and must be joined before the next one starts.
 */
#include "host/sim/SimKvtr.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace {

// Atomic because the console thread, the stress thread and "thread" operations read it while a
// registration may store it. Only the pointer is swapped: the table stays the module's and must
// outlive its use here.
std::atomic<kvtr_s_vtable*> g_pTable{nullptr};

// "-" is no token, "system" the SYSTEM token (never shown), anything else a
// session token as login answered it.
const char* Token(const std::string& a_str)
{
    if (a_str == "-") {
        return nullptr;
    }
    if (a_str == "system") {
        // Asked for anew on each use, so nothing is cached. It stays null without a table or when
        // the module sets nothing, and the operation then gets the same null as for "-".
        const char* strToken = nullptr;
        if (kvtr_s_vtable* t = g_pTable.load()) {
            t->kvtr_get_system_token(&strToken);
        }
        return strToken;
    }
    // The pointer borrows from a_str, so the word must outlive the module call. The lambdas pass
    // elements of their word list, which does.
    return a_str.c_str();
}

std::string Result(int32_t a_nResult)
{
    return "result " + std::to_string(a_nResult);
}

// A text handed out by the module: shown and given back.
std::string Text(int32_t a_nResult, char* a_strText)
{
    std::string out = Result(a_nResult);
    if (a_strText != nullptr) {
        out += " value " + std::string(a_strText);
        // The text is copied before this line because the memory goes back to the module through
        // its own release function. Only this parameter's address is passed, so the caller's
        // pointer keeps its old value and must not be used again.
        g_pTable.load()->kvtr_free(reinterpret_cast<void**>(&a_strText));
    }
    return out;
}

// Shows the array and gives it back: result 0 with the names admin and ops reads "result 0 count 2
// [admin] [ops]". A null array leaves just the result, while an empty one shows "count 0". The
// caller must not touch the array afterwards.
std::string Strings(int32_t a_nResult, kvtr_string_array* a_pArray)
{
    std::string out = Result(a_nResult);
    if (a_pArray != nullptr) {
        out += " count " + std::to_string(a_pArray->unCount);
        for (uint32_t i = 0; i < a_pArray->unCount; ++i) {
            out += std::string(" [") + a_pArray->apStrings[i] + "]";
        }
        g_pTable.load()->kvtr_free_string_array(&a_pArray);
    }
    return out;
}

// Collects borrowed pointers to the words from a_first on, usable as long as a_args lives
// unchanged. When a_first is at the end the list is empty, so "add-groups" without a group passes
// a count of 0.
std::vector<const char*> Texts(const std::vector<std::string>& a_args, size_t a_first)
{
    std::vector<const char*> texts;
    for (size_t i = a_first; i < a_args.size(); ++i) {
        texts.push_back(a_args[i].c_str());
    }
    return texts;
}

// "name=value" words into two lists.
void Pairs(const std::vector<std::string>& a_words, std::vector<std::string>& a_names, std::vector<std::string>& a_values)
{
    for (const std::string& w : a_words) {
        const size_t eq = w.find('=');
        // Splits at the first '=' alone, so "mail=a=b" gives "mail" and "a=b". Without '=' the
        // whole word is the name and the value is empty. Each word adds one entry to both lists,
        // which lets callers pass one count for the two.
        a_names.push_back(w.substr(0, eq));
        a_values.push_back(eq == std::string::npos ? std::string() : w.substr(eq + 1));
    }
}
// The pointers refer to the strings in a_strings, which must stay alive and unchanged meanwhile.
// Callers write Ptrs(x).data() directly in a call's arguments; that works because the temporary
// vector lives until the full expression, and so the call, has ended.
std::vector<const char*> Ptrs(const std::vector<std::string>& a_strings)
{
    std::vector<const char*> p;
    for (const std::string& s : a_strings) {
        p.push_back(s.c_str());
    }
    return p;
}

using Op = std::function<std::string(kvtr_s_vtable&, const std::vector<std::string>&)>;
// The operation gets the whole word list with its own name at index 0, while unArgs counts only
// the words after the name. call() checks that count, so a lambda may read up to a[unArgs] freely,
// but must test a.size() for anything beyond it.
struct Command {
    size_t unArgs;  // at least
    const char* strUsage;
    Op op;
};

// The map is built on first use, and C++ makes that initialisation thread-safe, so the first
// caller may be a task. Its sorting by name also sets the order of the usage text.
const std::map<std::string, Command>& Commands()
{
    static const std::map<std::string, Command> s_commands = {
        {"login", {2, "login <user> <password> [client-id]", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             char* strToken = nullptr;
             // The optional fourth word replaces the default: "login bob pw" has three words and
             // logs in as "console". The module gets the client id as bytes with a length.
             const std::string client = a.size() > 3 ? a[3] : "console";
             const int32_t r = t.kvtr_login(a[1].c_str(), a[2].c_str(), client.data(), static_cast<uint32_t>(client.size()), &strToken);
             std::string out = Result(r);
             // The pointer, not the result code, decides whether there is a token to show and
             // release.
             if (strToken != nullptr) {
                 out += " token " + std::string(strToken);
                 t.kvtr_free(reinterpret_cast<void**>(&strToken));
             }
             return out;
         }}},
        {"logout", {1, "logout <token>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) { return Result(t.kvtr_logout(Token(a[1]))); }}},
        {"retrigger", {1, "retrigger <token>",
                       [](kvtr_s_vtable& t, const std::vector<std::string>& a) { return Result(t.kvtr_retrigger_session(Token(a[1]))); }}},
        {"attr", {3, "attr <token> <user> <attribute>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             char* strValue = nullptr;
             const int32_t r = t.kvtr_get_user_attribute(Token(a[1]), a[2].c_str(), a[3].c_str(), &strValue);
             return Text(r, strValue);
         }}},
        {"attrs", {2, "attrs <token> <user>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             // This array holds a name and a value per element and has its own release function,
             // so it can't go through Strings().
             kvtr_attribute_array* pArray = nullptr;
             std::string out = Result(t.kvtr_get_user_attributes(Token(a[1]), a[2].c_str(), &pArray));
             if (pArray != nullptr) {
                 out += " count " + std::to_string(pArray->unCount);
                 for (uint32_t i = 0; i < pArray->unCount; ++i) {
                     out += std::string(" [") + pArray->aAttributes[i].strName + "=" + pArray->aAttributes[i].strValue + "]";
                 }
                 t.kvtr_free_array(reinterpret_cast<void**>(&pArray));
             }
             return out;
         }}},
        {"groups", {1, "groups <user>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             kvtr_string_array* p = nullptr;
             const int32_t r = t.kvtr_get_user_groups(a[1].c_str(), &p);
             return Strings(r, p);
         }}},
        {"all-groups", {0, "all-groups", [](kvtr_s_vtable& t, const std::vector<std::string>&) {
             kvtr_string_array* p = nullptr;
             const int32_t r = t.kvtr_get_groups(&p);
             return Strings(r, p);
         }}},
        {"users", {1, "users <token>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             kvtr_string_array* p = nullptr;
             const int32_t r = t.kvtr_list_users(Token(a[1]), &p);
             return Strings(r, p);
         }}},
        {"delete-user", {2, "delete-user <token> <user>",
                         [](kvtr_s_vtable& t, const std::vector<std::string>& a) { return Result(t.kvtr_delete_user(Token(a[1]), a[2].c_str())); }}},
        {"remove-group", {3, "remove-group <token> <user> <group>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_remove_user_group(Token(a[1]), a[2].c_str(), a[3].c_str()));
         }}},
        {"add-groups", {2, "add-groups <token> <user> <group>...", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             // Groups start at index 3, after operation, token and user: "add-groups - bob ops
             // dev" passes a count of 2.
             const std::vector<const char*> groups = Texts(a, 3);
             return Result(t.kvtr_add_user_groups(Token(a[1]), a[2].c_str(), static_cast<uint32_t>(groups.size()), groups.data()));
         }}},
        {"set-groups", {2, "set-groups <token> <user> <group>...", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             const std::vector<const char*> groups = Texts(a, 3);
             return Result(t.kvtr_set_user_groups(Token(a[1]), a[2].c_str(), static_cast<uint32_t>(groups.size()), groups.data()));
         }}},
        {"set-attrs", {2, "set-attrs <token> <user> <name=value>...", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             std::vector<std::string> names;
             std::vector<std::string> values;
             // The two required arguments guarantee at least three words, so begin() + 3 is at
             // most end(), and no pairs means an empty range.
             Pairs(std::vector<std::string>(a.begin() + 3, a.end()), names, values);
             return Result(t.kvtr_set_user_attributes(Token(a[1]), a[2].c_str(), static_cast<uint32_t>(names.size()), Ptrs(names).data(),
                                                      Ptrs(values).data()));
         }}},
        {"add-user", {2, "add-user <token> <name=value>... [groups <group>...]", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             std::vector<std::string> words(a.begin() + 2, a.end());
             std::vector<std::string> groups;
             // The bare word "groups" ends the pairs: "name=bob groups ops dev" leaves one pair
             // and the groups ops and dev. The groups are copied before resize() destroys those
             // words. A pair such as "groups=x" is no separator, since the whole word is compared.
             for (size_t i = 0; i < words.size(); ++i) {
                 if (words[i] == "groups") {
                     groups.assign(words.begin() + static_cast<ptrdiff_t>(i) + 1, words.end());
                     words.resize(i);
                     break;
                 }
             }
             std::vector<std::string> names;
             std::vector<std::string> values;
             Pairs(words, names, values);
             return Result(t.kvtr_add_user(Token(a[1]), static_cast<uint32_t>(names.size()), Ptrs(names).data(), Ptrs(values).data(),
                                           static_cast<uint32_t>(groups.size()), Ptrs(groups).data()));
         }}},
        {"aging", {2, "aging <token> <user>",
                   [](kvtr_s_vtable& t, const std::vector<std::string>& a) { return Result(t.kvtr_get_password_aging(Token(a[1]), a[2].c_str())); }}},
        {"check-password", {2, "check-password <user> <password>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_check_password(a[1].c_str(), a[2].c_str()));
         }}},
        {"change-password", {3, "change-password <user> <old> <new>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             const std::string client = "console";
             return Result(t.kvtr_change_password(client.data(), static_cast<uint32_t>(client.size()), a[1].c_str(), a[2].c_str(), a[3].c_str()));
         }}},
        {"set-password", {3, "set-password <token> <user> <new>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             const std::string client = "console";
             return Result(t.kvtr_set_user_password(Token(a[1]), client.data(), static_cast<uint32_t>(client.size()), a[2].c_str(), a[3].c_str()));
         }}},
        {"global", {2, "global <token> <attribute>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             char* strValue = nullptr;
             const int32_t r = t.kvtr_get_global_attribute(Token(a[1]), a[2].c_str(), &strValue);
             return Text(r, strValue);
         }}},
        {"set-global", {2, "set-global <token> <attribute> [value]", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             // Without a fourth word the module gets an empty text rather than null.
             return Result(t.kvtr_set_global_attribute(Token(a[1]), a[2].c_str(), a.size() > 3 ? a[3].c_str() : ""));
         }}},
        {"set-hash", {3, "set-hash <token> <user> <hash>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_set_hashed_password(Token(a[1]), a[2].c_str(), a[3].c_str()));
         }}},
        {"delete-group", {2, "delete-group <token> <group>",
                          [](kvtr_s_vtable& t, const std::vector<std::string>& a) { return Result(t.kvtr_delete_group(Token(a[1]), a[2].c_str())); }}},
        {"restore", {3, "restore create|activate|delete <token> <name>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             // The entries are plain function pointers of one type, so one call serves them. The
             // token sits at a[2] here because a[1] selects the entry.
             auto fn = a[1] == "create" ? t.kvtr_create_restore_point : a[1] == "activate" ? t.kvtr_activate_restore_point : t.kvtr_delete_restore_point;
             return Result(fn(Token(a[2]), a[3].c_str()));
         }}},
        {"var", {2, "var <token> <variable>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             char* strValue = nullptr;
             const int32_t r = t.kvtr_get_session_var(Token(a[1]), a[2].c_str(), &strValue);
             return Text(r, strValue);
         }}},
        {"set-var", {3, "set-var <token> <variable> <value>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_set_session_var(Token(a[1]), a[2].c_str(), a[3].c_str()));
         }}},
        {"set-user-var", {4, "set-user-var <token> <user> <variable> <value>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_set_global_session_var(Token(a[1]), a[2].c_str(), a[3].c_str(), a[4].c_str()));
         }}},
        {"suspend", {1, "suspend 0|1", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             std::ostringstream out;
             // This result is shown in hexadecimal, so it does not go through Result(). Only the
             // exact word "1" passes 1; other words pass 0.
             out << "result 0x" << std::hex << t.kvtr_suspend_persist(a[1] == "1" ? 1 : 0);
             return out.str();
         }}},
        {"has-privilege", {2, "has-privilege <token> <privilege>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_session_has_privilege(Token(a[1]), a[2].c_str()));
         }}},
        {"user-has-privilege", {2, "user-has-privilege <user> <privilege>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_user_has_privilege(a[1].c_str(), a[2].c_str()));
         }}},
        {"group-has-privilege", {2, "group-has-privilege <group> <privilege>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_group_has_privilege(a[1].c_str(), a[2].c_str()));
         }}},
        {"add-privilege", {3, "add-privilege <token> <group> <privilege>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_add_group_privilege(Token(a[1]), a[2].c_str(), a[3].c_str()));
         }}},
        {"remove-privilege", {3, "remove-privilege <token> <group> <privilege>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             return Result(t.kvtr_remove_group_privilege(Token(a[1]), a[2].c_str(), a[3].c_str()));
         }}},
        {"privileges", {1, "privileges <token>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             kvtr_string_array* p = nullptr;
             const int32_t r = t.kvtr_get_user_privileges(Token(a[1]), &p);
             return Strings(r, p);
         }}},
        {"user-privileges", {1, "user-privileges <user>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             kvtr_string_array* p = nullptr;
             const int32_t r = t.kvtr_get_user_name_privileges(a[1].c_str(), &p);
             return Strings(r, p);
         }}},
        {"group-privileges", {1, "group-privileges <group>", [](kvtr_s_vtable& t, const std::vector<std::string>& a) {
             kvtr_string_array* p = nullptr;
             const int32_t r = t.kvtr_get_group_privileges(a[1].c_str(), &p);
             return Strings(r, p);
         }}},
    };
    return s_commands;
}

}  // namespace

// C linkage and default visibility keep this name findable for the module, even in a program built
// with hidden symbols. Storing null takes the table away: later operations answer that none is
// registered, and a running stress loop stops at its next round.
extern "C" __attribute__((visibility("default"))) void kvtr_register_vtable_function(kvtr_s_vtable* a_pTable)
{
    g_pTable.store(a_pTable);
}

kvtr_s_vtable* SimKvtr::table()
{
    return g_pTable.load();
}

SimKvtr::~SimKvtr()
{
    // Destroying a joinable std::thread would terminate the program, and stressLoop() still uses
    // this object's counters. The destructor therefore waits until the remaining rounds are done.
    if (m_stress.joinable()) {
        m_stress.join();
    }
}

std::string SimKvtr::usage()
{
    std::string out = "kvtr <operation> ...   the module's user-management table (token: - none, system, or as login answered)\n"
                      "  kvtr thread <operation> ...           the same on a task of its own\n"
                      "  kvtr stress <user> <password> <n> | stress wait   n login/privilege/logout rounds on a task of its own";
    for (const auto& [name, command] : Commands()) {
        out += "\n  kvtr " + std::string(command.strUsage);
    }
    return out;
}

// Needs at least one word, because a_args[0] is read without a test; command() sees to that on
// both of its paths here.
std::string SimKvtr::call(const std::vector<std::string>& a_args)
{
    kvtr_s_vtable* pTable = g_pTable.load();
    if (pTable == nullptr) {
        return "no table registered";
    }
    const auto it = Commands().find(a_args[0]);
    // The extra 1 stands for the operation's name: "attr" needs three arguments, so "attr - bob"
    // with three words gets its usage line. Surplus words pass this test. The end() test comes
    // first so that a missing entry is not dereferenced.
    if (it == Commands().end() || a_args.size() < it->second.unArgs + 1) {
        return it == Commands().end() ? "unknown operation " + a_args[0] : "usage: kvtr " + std::string(it->second.strUsage);
    }
    return it->second.op(*pTable, a_args);
}

std::string SimKvtr::command(const std::vector<std::string>& a_args)
{
    if (a_args.empty() || a_args[0] == "help") {
        return usage();
    }
    // The rest goes to call(), not back to command(), so "thread help" and "thread stress" are
    // unknown operations. A lone "thread" falls through to call() and is unknown too.
    if (a_args[0] == "thread" && a_args.size() > 1) {
        std::string answer;
        // Capturing by reference works because join() comes before the return; it also makes the
        // answer visible to this thread.
        std::thread task([&] { answer = call(std::vector<std::string>(a_args.begin() + 1, a_args.end())); });
        task.join();
        return answer;
    }
    if (a_args[0] == "stress") {
        if (a_args.size() == 2 && a_args[1] == "wait") {
            // Joining first makes the two numbers final. It also leaves m_stress not joinable,
            // which is what permits the next run.
            if (m_stress.joinable()) {
                m_stress.join();
            }
            return "rounds " + std::to_string(m_unRounds.load()) + " failures " + std::to_string(m_unFailures.load());
        }
        // A thread that has finished stays joinable until joined, so a second run is refused until
        // "stress wait", even when the rounds are over.
        if (a_args.size() != 4 || m_stress.joinable() || g_pTable.load() == nullptr) {
            return "usage: kvtr stress <user> <password> <n> | kvtr stress wait (one at a time, with a table)";
        }
        // Reset before the thread starts; doing it later could wipe out rounds already counted.
        m_unRounds = 0;
        m_unFailures = 0;
        // The thread gets its own copies of user and password, since it can outlive a_args. A
        // count that is no number becomes 0, and the run ends without a round.
        m_stress = std::thread(&SimKvtr::stressLoop, this, a_args[1], a_args[2],
                               static_cast<uint32_t>(std::strtoul(a_args[3].c_str(), nullptr, 10)));
        return "started";
    }
    return call(a_args);
}

void SimKvtr::stressLoop(std::string a_strUser, std::string a_strPassword, uint32_t a_unRounds)
{
    for (uint32_t i = 0; i < a_unRounds; ++i) {
        // Read again each round, so a table withdrawn in between is noticed. That adds one failure
        // but no round, and ends the run.
        kvtr_s_vtable* t = g_pTable.load();
        if (t == nullptr) {
            ++m_unFailures;
            break;
        }
        char* strToken = nullptr;
        const std::string client = "stress";
        const int32_t r = t->kvtr_login(a_strUser.c_str(), a_strPassword.c_str(), client.data(), static_cast<uint32_t>(client.size()), &strToken);
        // Login succeeds with any non-negative result plus a token, whereas the group query and
        // logout below must return exactly 0. The privilege query only adds load; its answer is
        // not counted.
        bool bOk = r >= 0 && strToken != nullptr;
        if (bOk) {
            t->kvtr_session_has_privilege(strToken, "Any");
            kvtr_string_array* pGroups = nullptr;
            bOk = t->kvtr_get_user_groups(a_strUser.c_str(), &pGroups) == 0 && bOk;
            t->kvtr_free_string_array(&pGroups);
            // The call stands left of && so that it runs in any case. With bOk first, a failed
            // group query would skip the logout and leave the session open.
            bOk = t->kvtr_logout(strToken) == 0 && bOk;
            t->kvtr_free(reinterpret_cast<void**>(&strToken));
        }
        ++m_unRounds;
        if (!bOk) {
            ++m_unFailures;
        }
    }
}

bool SimKvtr::sessionHoldsPrivilege(const char* a_strToken, uint32_t a_unPrivilege)
{
    // Answered before table and token are looked at, so privilege 0 holds even with a null token.
    if (a_unPrivilege == 0) {
        return true;
    }
    kvtr_s_vtable* t = g_pTable.load();
    if (t == nullptr || a_strToken == nullptr || *a_strToken == '\0') {
        return false;
    }
    char* strPrivileges = nullptr;
    const int32_t r = t->kvtr_get_session_var(a_strToken, "privileges", &strPrivileges);
    // The length test guards the index: with "0110" privilege 2 holds, 3 does not, and 4 lies past
    // the end and so does not either.
    const bool bHolds = r >= 0 && strPrivileges != nullptr && std::strlen(strPrivileges) > a_unPrivilege && strPrivileges[a_unPrivilege] == '1';
    t->kvtr_free(reinterpret_cast<void**>(&strPrivileges));
    return bHolds;
}
