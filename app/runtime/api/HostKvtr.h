// The runtime's user-management table: 42 plain functions through which the
// runtime's own components log users in and out, ask for privileges and
// change the web server's user database. The module hands the table over
// with kvtr_register_vtable_function after its start and takes it back (null)
// at its end.
//
// Texts are NUL-terminated; null is a missing text. Texts, arrays and tokens
// handed out are the module's: free them with kvtr_free, kvtr_free_string_array
// or kvtr_free_array. Operations answer 0 for success, 1 for success with a
// password near its expiry, and negative numbers for failures (KVTR_E_...);
// the privilege tests answer 1 or 0.
#pragma once

#include <cstdint>

enum : int32_t {
    KVTR_PW_NEAR_EXPIRY = 1,
    KVTR_E_FAILED = -32767,
    KVTR_E_NO_MEMORY = -32766,
    KVTR_E_PARAMETER = -32765,
    KVTR_E_CREDENTIALS = -32764,  // wrong password, refused, not allowed
    KVTR_E_PW_EXPIRED = -32763,
    KVTR_E_POLICY = -32762,
    KVTR_E_NOT_FOUND = -32761,    // also: a hidden attribute
};

// A list of texts: the storage of all texts (each NUL-terminated), their
// count, and one pointer per text into the storage.
struct kvtr_string_array {
    char* pStorage;
    uint32_t unCount;
    char** apStrings;
};
struct kvtr_attribute {
    char* strName;
    char* strValue;
};
// The same for pairs of name and value.
struct kvtr_attribute_array {
    char* pStorage;
    uint32_t unCount;
    kvtr_attribute* aAttributes;
};

using kvtr_text = const char*;
using kvtr_texts = const char* const*;

struct kvtr_s_vtable {
    void (*kvtr_free)(void** a_ppv);                                                                             // 0
    void (*kvtr_free_string_array)(kvtr_string_array** a_ppArray);                                               // 1
    void (*kvtr_free_array)(void** a_ppArray);                                                                   // 2
    int32_t (*kvtr_login)(kvtr_text a_strUser, kvtr_text a_strPassword, const void* a_pvClient, uint32_t a_unClientLength,
                          char** a_pstrSessionToken);                                                             // 3
    int32_t (*kvtr_logout)(kvtr_text a_strToken);                                                                 // 4
    int32_t (*kvtr_get_system_token)(const char** a_pstrToken);                                                   // 5
    int32_t (*kvtr_retrigger_session)(kvtr_text a_strToken);                                                      // 6
    int32_t (*kvtr_get_user_attribute)(kvtr_text a_strToken, kvtr_text a_strUser, kvtr_text a_strAttribute, char** a_pstrValue);  // 7
    int32_t (*kvtr_get_user_attributes)(kvtr_text a_strToken, kvtr_text a_strUser, kvtr_attribute_array** a_ppAttributes);       // 8
    int32_t (*kvtr_get_user_groups)(kvtr_text a_strUser, kvtr_string_array** a_ppGroups);                         // 9
    int32_t (*kvtr_list_users)(kvtr_text a_strToken, kvtr_string_array** a_ppUsers);                              // 10
    int32_t (*kvtr_delete_user)(kvtr_text a_strToken, kvtr_text a_strUser);                                       // 11
    int32_t (*kvtr_remove_user_group)(kvtr_text a_strToken, kvtr_text a_strUser, kvtr_text a_strGroup);           // 12
    int32_t (*kvtr_add_user_groups)(kvtr_text a_strToken, kvtr_text a_strUser, uint32_t a_unCount, kvtr_texts a_astrGroups);  // 13
    int32_t (*kvtr_set_user_groups)(kvtr_text a_strToken, kvtr_text a_strUser, uint32_t a_unCount, kvtr_texts a_astrGroups);  // 14
    int32_t (*kvtr_set_user_groups_from_array)(kvtr_text a_strToken, kvtr_text a_strUser, const kvtr_string_array* a_pGroups);  // 15
    int32_t (*kvtr_set_user_attributes)(kvtr_text a_strToken, kvtr_text a_strUser, uint32_t a_unCount, kvtr_texts a_astrNames,
                                        kvtr_texts a_astrValues);                                                 // 16
    int32_t (*kvtr_add_user)(kvtr_text a_strToken, uint32_t a_unCount, kvtr_texts a_astrNames, kvtr_texts a_astrValues,
                             uint32_t a_unGroups, kvtr_texts a_astrGroups);                                       // 17
    int32_t (*kvtr_get_password_aging)(kvtr_text a_strToken, kvtr_text a_strUser);                                // 18
    int32_t (*kvtr_check_password)(kvtr_text a_strUser, kvtr_text a_strPassword);                                 // 19
    int32_t (*kvtr_change_password)(const void* a_pvClient, uint32_t a_unClientLength, kvtr_text a_strUser, kvtr_text a_strOld,
                                    kvtr_text a_strNew);                                                          // 20
    int32_t (*kvtr_set_user_password)(kvtr_text a_strToken, const void* a_pvClient, uint32_t a_unClientLength, kvtr_text a_strUser,
                                      kvtr_text a_strNew);                                                        // 21
    int32_t (*kvtr_get_global_attribute)(kvtr_text a_strToken, kvtr_text a_strAttribute, char** a_pstrValue);     // 22
    int32_t (*kvtr_set_global_attribute)(kvtr_text a_strToken, kvtr_text a_strAttribute, kvtr_text a_strValue);   // 23
    int32_t (*kvtr_set_hashed_password)(kvtr_text a_strToken, kvtr_text a_strUser, kvtr_text a_strHash);          // 24
    int32_t (*kvtr_get_groups)(kvtr_string_array** a_ppGroups);                                                   // 25
    int32_t (*kvtr_delete_group)(kvtr_text a_strToken, kvtr_text a_strGroup);                                     // 26
    int32_t (*kvtr_create_restore_point)(kvtr_text a_strToken, kvtr_text a_strName);                              // 27
    int32_t (*kvtr_activate_restore_point)(kvtr_text a_strToken, kvtr_text a_strName);                            // 28
    int32_t (*kvtr_delete_restore_point)(kvtr_text a_strToken, kvtr_text a_strName);                              // 29
    int32_t (*kvtr_get_session_var)(kvtr_text a_strToken, kvtr_text a_strVariable, char** a_pstrValue);           // 30
    int32_t (*kvtr_set_session_var)(kvtr_text a_strToken, kvtr_text a_strVariable, kvtr_text a_strValue);         // 31
    int32_t (*kvtr_set_global_session_var)(kvtr_text a_strToken, kvtr_text a_strUser, kvtr_text a_strVariable,
                                           kvtr_text a_strValue);                                                 // 32
    uint32_t (*kvtr_suspend_persist)(uint32_t a_bSuspend);                                                        // 33
    int32_t (*kvtr_session_has_privilege)(kvtr_text a_strToken, kvtr_text a_strPrivilege);                        // 34
    int32_t (*kvtr_user_has_privilege)(kvtr_text a_strUser, kvtr_text a_strPrivilege);                            // 35
    int32_t (*kvtr_group_has_privilege)(kvtr_text a_strGroup, kvtr_text a_strPrivilege);                          // 36
    int32_t (*kvtr_add_group_privilege)(kvtr_text a_strToken, kvtr_text a_strGroup, kvtr_text a_strPrivilege);    // 37
    int32_t (*kvtr_remove_group_privilege)(kvtr_text a_strToken, kvtr_text a_strGroup, kvtr_text a_strPrivilege); // 38
    int32_t (*kvtr_get_user_privileges)(kvtr_text a_strToken, kvtr_string_array** a_ppPrivileges);                // 39
    int32_t (*kvtr_get_user_name_privileges)(kvtr_text a_strUser, kvtr_string_array** a_ppPrivileges);            // 40
    int32_t (*kvtr_get_group_privileges)(kvtr_text a_strGroup, kvtr_string_array** a_ppPrivileges);               // 41
};
static_assert(sizeof(kvtr_s_vtable) == 42 * sizeof(void*), "the table holds 42 functions");

// Imported from the runtime: the table, or null when it is withdrawn.
extern "C" void kvtr_register_vtable_function(kvtr_s_vtable* a_pTable);
