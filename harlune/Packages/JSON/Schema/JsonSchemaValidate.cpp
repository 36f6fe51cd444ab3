// Validating instance trees against compiled schemas: the checks of every
// keyword, deep equality, and the report of where a validation failed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "harlune/Packages/JSON/Schema/JsonSchemaInternal.h"

namespace {

// Walks an instance tree and a compiled schema together. HRLN_JSONS_internal_Validate runs a
// schema's chain of validators and stops at the first error; validators with subschemas call it
// again, one level deeper, so the context's depth and frames trace the nesting. A validator finds
// its operand in pvData, whose form depends on the keyword: a number, a double, a JSON node or a
// schema. Most keywords pass instances of a type they do not apply to. This limit serves the deep
// comparison: depths 0 to 64 are compared, and a node at depth 65 counts as unequal even to
// itself.
constexpr uint32_t JSONS_MAX_COMPARE_DEPTH = 64;

const HRLN_JSONS_SCHEMA* JSONS_Schema(void* a_pvData)
{
    return static_cast<const HRLN_JSONS_SCHEMA*>(a_pvData);
}

// The number is stored in the pointer itself, so pvData must not be dereferenced for the keywords
// that use this.
uintptr_t JSONS_Size(void* a_pvData)
{
    return reinterpret_cast<uintptr_t>(a_pvData);
}

// Unlike the sizes, bounds are stored behind the pointer, as a double.
double JSONS_Bound(void* a_pvData)
{
    return *static_cast<const double*>(a_pvData);
}

// Accepts null, so the result of a member lookup can be tested directly.
bool JSONS_Is(const HRLN_JSON_PARAM* a_pNode, uint32_t a_eType)
{
    return a_pNode != nullptr && a_pNode->eType == a_eType;
}

bool JSONS_IsNumber(const HRLN_JSON_PARAM* a_pNode)
{
    return JSONS_Is(a_pNode, HRLN_JSON_E_Type_Number) || JSONS_Is(a_pNode, HRLN_JSON_E_Type_Integer);
}

// Containers have no text of their own and give an empty one, as does a node without a value text.
MSTR JSONS_Value(const HRLN_JSON_PARAM* a_pNode)
{
    return HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType) ? MSTR_View("", 0) : HRLN_JSONS_Text(a_pNode->pmstrValue);
}

bool JSONS_SameText(const MSTR& a_one, const MSTR& a_two)
{
    // The length test keeps memcmp away from empty texts, whose pointer may be null.
    return a_one.unLength == a_two.unLength && (a_one.unLength == 0 || std::memcmp(a_one.strContent, a_two.strContent, a_one.unLength) == 0);
}

// The kind of a node for equality: booleans of both node kinds alike, numbers by value.
enum class JSONS_KIND { None, String, Number, True, False, Null, Object, Array };

JSONS_KIND JSONS_KindOf(const HRLN_JSON_PARAM* a_pNode)
{
    switch (a_pNode->eType) {
        case HRLN_JSON_E_Type_String: return JSONS_KIND::String;
        case HRLN_JSON_E_Type_Number:
        case HRLN_JSON_E_Type_Integer: return JSONS_KIND::Number;
        case HRLN_JSON_E_Type_True: return JSONS_KIND::True;
        case HRLN_JSON_E_Type_False: return JSONS_KIND::False;
        // Such a node carries its value as text: exactly "true" is true, and whatever else it
        // holds counts as false.
        case HRLN_JSON_E_Type_Boolean: return JSONS_SameText(JSONS_Value(a_pNode), MSTR_View("true", 4)) ? JSONS_KIND::True : JSONS_KIND::False;
        case HRLN_JSON_E_Type_Null: return JSONS_KIND::Null;
        case HRLN_JSON_E_Type_Object: return JSONS_KIND::Object;
        case HRLN_JSON_E_Type_Array: return JSONS_KIND::Array;
        default: return JSONS_KIND::None;
    }
}

// Deep equality for "const", "enum" and "uniqueItems". A change to what counts as equal here has
// to be made in JSONS_HashValue too, or HRLN_JSONS_V_UniqueItems will miss equal elements.
bool HRLN_JSONS_CompareValues(const HRLN_JSON_PARAM* a_pOne, const HRLN_JSON_PARAM* a_pTwo, uint32_t a_unDepth = 0)
{
    const JSONS_KIND kind = JSONS_KindOf(a_pOne);
    if (kind != JSONS_KindOf(a_pTwo) || a_unDepth > JSONS_MAX_COMPARE_DEPTH) {
        return false;
    }
    switch (kind) {
        case JSONS_KIND::Object: {
            // With equal counts and distinct names, finding each member of one object in the other
            // is enough, and the order of members does not matter.
            if (a_pOne->value.object.unChildren != a_pTwo->value.object.unChildren) {
                return false;
            }
            for (const HRLN_JSON_PARAM* p = a_pOne->value.object.pFirstChild; p != nullptr; p = p->pNext) {
                const HRLN_JSON_PARAM* pOther = HRLN_JSONS_Member(a_pTwo, HRLN_JSONS_Text(p->pmstrName));
                if (pOther == nullptr || !HRLN_JSONS_CompareValues(p, pOther, a_unDepth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case JSONS_KIND::Array: {
            // The equal counts are also what lets q advance with p without a null test of its own.
            if (a_pOne->value.object.unChildren != a_pTwo->value.object.unChildren) {
                return false;
            }
            const HRLN_JSON_PARAM* q = a_pTwo->value.object.pFirstChild;
            for (const HRLN_JSON_PARAM* p = a_pOne->value.object.pFirstChild; p != nullptr; p = p->pNext, q = q->pNext) {
                if (!HRLN_JSONS_CompareValues(p, q, a_unDepth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case JSONS_KIND::Number: {
            double d1 = 0.0;
            double d2 = 0.0;
            // Compared as doubles, so 1, 1.0 and 10e-1 are equal. Integers that round to the same
            // double are equal as well, such as 9007199254740992 and 9007199254740993.
            return HRLN_JSONS_ToDouble(a_pOne, &d1) && HRLN_JSONS_ToDouble(a_pTwo, &d2) && d1 == d2;
        }
        case JSONS_KIND::String: return JSONS_SameText(JSONS_Value(a_pOne), JSONS_Value(a_pTwo));
        case JSONS_KIND::None: return false;
        // True, false and null have no content beyond their kind, and the kinds already match
        // here.
        default: return true;
    }
}

// Spreads the bits of a value over the whole word, so that sums and XORs of mixed values seldom
// coincide. Zero stays zero, which is why JSONS_HashValue adds 1 to the kind before mixing it.
uint64_t JSONS_Mix(uint64_t a_unValue)
{
    a_unValue ^= a_unValue >> 30;
    a_unValue *= 0xBF58476D1CE4E5B9ull;
    a_unValue ^= a_unValue >> 27;
    a_unValue *= 0x94D049BB133111EBull;
    return a_unValue ^ (a_unValue >> 31);
}

uint64_t JSONS_HashText(const MSTR& a_mstr)
{
    uint64_t unHash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < a_mstr.unLength; ++i) {
        // The cast keeps the hash the same whether char is signed or not.
        unHash = (unHash ^ static_cast<uint8_t>(a_mstr.strContent[i])) * 0x100000001B3ull;
    }
    return JSONS_Mix(unHash);
}

// A hash that values HRLN_JSONS_CompareValues finds equal share: numbers by
// value, members in any order (a sum over them), nothing below the depth the
// comparison gives up at.
uint64_t JSONS_HashValue(const HRLN_JSON_PARAM* a_pNode, uint32_t a_unDepth = 0)
{
    const JSONS_KIND kind = JSONS_KindOf(a_pNode);
    uint64_t unHash = JSONS_Mix(static_cast<uint64_t>(kind) + 1);
    // Equal hashes are needed only for values the comparison can find equal, and it rejects
    // whatever lies this deep, so the kind alone will do.
    if (a_unDepth > JSONS_MAX_COMPARE_DEPTH) {
        return unHash;
    }
    switch (kind) {
        case JSONS_KIND::Object: {
            uint64_t unSum = a_pNode->value.object.unChildren;
            for (const HRLN_JSON_PARAM* p = a_pNode->value.object.pFirstChild; p != nullptr; p = p->pNext) {
                // Name and value are mixed together before adding, so {"a":1,"b":2} and
                // {"a":2,"b":1} get different sums, while reordering the members leaves the sum
                // unchanged.
                unSum += JSONS_Mix(JSONS_HashText(HRLN_JSONS_Text(p->pmstrName)) ^ JSONS_HashValue(p, a_unDepth + 1));
            }
            return JSONS_Mix(unHash ^ unSum);
        }
        case JSONS_KIND::Array:
            for (const HRLN_JSON_PARAM* p = a_pNode->value.object.pFirstChild; p != nullptr; p = p->pNext) {
                // Each element is mixed into the running hash, so unlike members, elements count
                // in their order: [1,2] and [2,1] normally differ.
                unHash = JSONS_Mix(unHash + JSONS_HashValue(p, a_unDepth + 1));
            }
            return unHash;
        case JSONS_KIND::Number: {
            double d = 0.0;
            // A number that does not convert keeps the hash of its kind; the comparison never
            // finds it equal to anything.
            if (HRLN_JSONS_ToDouble(a_pNode, &d)) {
                d = d == 0.0 ? 0.0 : d;  // -0 equals 0
                uint64_t unBits = 0;
                std::memcpy(&unBits, &d, sizeof(unBits));
                unHash = JSONS_Mix(unHash ^ unBits);
            }
            return unHash;
        }
        case JSONS_KIND::String: return JSONS_Mix(unHash ^ JSONS_HashText(JSONS_Value(a_pNode)));
        default: return unHash;
    }
}

// An integer by value: finite, no fraction.
bool JSONS_IsIntegral(const HRLN_JSON_PARAM* a_pNode)
{
    double d = 0.0;
    // The type test comes first because HRLN_JSONS_ToDouble also converts strings, and "3" is no
    // integer. 3.0 and 1e2 pass, 3.5 does not; the finite test is needed because infinity equals
    // its own floor.
    return JSONS_IsNumber(a_pNode) && HRLN_JSONS_ToDouble(a_pNode, &d) && std::isfinite(d) && std::floor(d) == d;
}

// a_unCode is the type the schema asks for, in the numbering of the node types. An unknown code
// matches nothing.
bool JSONS_TypeMatches(const HRLN_JSON_PARAM* a_pInstance, uintptr_t a_unCode)
{
    switch (a_unCode) {
        case HRLN_JSON_E_Type_String:
        case HRLN_JSON_E_Type_Object:
        case HRLN_JSON_E_Type_Array:
        case HRLN_JSON_E_Type_Null: return a_pInstance->eType == a_unCode;
        // An integer node is also a number, so both node types match.
        case HRLN_JSON_E_Type_Number: return JSONS_IsNumber(a_pInstance);
        case HRLN_JSON_E_Type_Boolean: {
            const JSONS_KIND kind = JSONS_KindOf(a_pInstance);
            return kind == JSONS_KIND::True || kind == JSONS_KIND::False;
        }
        // Decided by value and not by node type: a number node holding 3.0 matches.
        case HRLN_JSON_E_Type_Integer: return JSONS_IsIntegral(a_pInstance);
        default: return false;
    }
}

HRESULT32 JSONS_Check(bool a_bPassed)
{
    return a_bPassed ? JSONS_OK : JSONS_INVALID;
}

// The schema object the running validator was compiled from.
const HRLN_JSON_PARAM* JSONS_OwnMember(const HRLN_JSONS_CONTEXT* a_pContext, const char* a_strName)
{
    // The answer depends on the context's current schema, which nested validations replace.
    // Validators therefore look up their members before they validate any child.
    return a_pContext->pSchema != nullptr ? HRLN_JSONS_Member(a_pContext->pSchema->pNode, a_strName) : nullptr;
}

uint32_t JSONS_Count(const HRLN_JSON_PARAM* a_pNode)
{
    // Null and scalars count as 0, so a keyword missing from the schema can be counted without a
    // separate test.
    return HRLN_JSONS_IsContainer(a_pNode) ? a_pNode->value.object.unChildren : 0;
}

// Runs the child schemas of a container in order, each against the instance
// a_instanceFor gives it (null: that child does not apply); the first failure
// ends the run.
template <class INSTANCE_FOR>
HRESULT32 JSONS_ValidateChildren(HRLN_JSONS_CONTEXT* a_pContext, void* a_pvContainer, INSTANCE_FOR a_instanceFor)
{
    for (const HRLN_JSONS_SCHEMA* pChild = JSONS_Schema(a_pvContainer)->pFirstChild; pChild != nullptr; pChild = pChild->pNextSibling) {
        const HRLN_JSON_PARAM* pInstance = a_instanceFor(pChild);
        // A nested run leaves the child's schema in the context. That does no harm here, because
        // the a_instanceFor functions below do not read the context and the validator loop sets
        // the schema anew.
        const HRESULT32 result = pInstance != nullptr ? HRLN_JSONS_internal_Validate(a_pContext, pInstance, pChild) : JSONS_OK;
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return JSONS_OK;
}

// Runs one schema against the members or elements of a container instance,
// leaving out those a_skip (given the element and its index) names; the first
// failure ends the run. The running validator's schema stays current.
template <class SKIP>
HRESULT32 JSONS_ValidateElements(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvSchema, SKIP a_skip)
{
    // Saved because each nested validation sets the context to its own schema; it is put back
    // after each element, on errors as well.
    const HRLN_JSONS_SCHEMA* pSchema = a_pContext->pSchema;
    uint32_t i = 0;
    // Reads the child list directly, so callers must have checked that the instance is an object
    // or an array.
    for (const HRLN_JSON_PARAM* p = a_pInstance->value.object.pFirstChild; p != nullptr; p = p->pNext, ++i) {
        // The index also counts skipped elements, so it stays the position within the instance.
        if (a_skip(p, i)) {
            continue;
        }
        const HRESULT32 result = HRLN_JSONS_internal_Validate(a_pContext, p, JSONS_Schema(a_pvSchema));
        a_pContext->pSchema = pSchema;
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return JSONS_OK;
}

}  // namespace

// Runs one schema against one instance and is the single entry for every nested check. On return
// the depth is what it was before the call, and the frame of this level holds either the failure
// or nothing.
HRESULT32 HRLN_JSONS_internal_Validate(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance,
                                       const HRLN_JSONS_SCHEMA* a_pSchema)
{
    if (a_pContext == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pContext\n");
    }
    if (a_pInstance == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pInstance\n");
    }
    if (a_pSchema == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pSchema\n");
    }
    const uint32_t unLevel = a_pContext->unDepth;
    // Levels 0 to 17 may run, so a "$ref" cycle that never moves on in the instance ends here. The
    // depth has not been raised yet, so there is nothing to undo, and no frame is written for the
    // refused level.
    if (unLevel + 1 > HRLN_JSONS_MAX_STACK_DEPTH) {
        HRLN_FAIL(HRLN_LVL_FILE, JSONS_NO_MEMORY, "Too many schema recursions, raise HRLN_JSONS_MAX_STACK_DEPTH!\n");
    }
    ++a_pContext->unDepth;
    HRESULT32 result = JSONS_OK;
    // The first validator is part of the schema record; a null function there means an empty
    // chain, so a schema without validators accepts any instance.
    for (const HRLN_JSONS_VALIDATOR* p = &a_pSchema->tFirstValidator; p != nullptr && p->pfnValidate != nullptr; p = p->pNext) {
        // Set again before each validator, because the one before may have run nested schemas and
        // left theirs in the context.
        a_pContext->pSchema = a_pSchema;
        a_pContext->pRow = p->pRow;
        result = p->pfnValidate(a_pContext, a_pInstance, p->pvData);
        // Keeps the status in the upper half and puts the JSON module in the lower one:
        // JSONS_INVALID comes in with MODULE_NONE and leaves with MODULE_JSON.
        result = (result & 0xFFFF0000u) | MODULE_JSON;
        if (HRLN_IS_ERROR(result)) {
            // Each outer level writes its own frame as the error travels back, so a chain of
            // failures fills the frames from the innermost level out to level 0. Frames point into
            // the schema and the instance and own neither.
            a_pContext->aFrames[unLevel] = HRLN_JSONS_FRAME{a_pInstance, a_pSchema, p, result};
            a_pContext->unDepth = unLevel;
            return result;
        }
    }
    // An earlier attempt at this level, such as a failed "anyOf" branch, may have left a frame;
    // clearing it ends the report's walk here.
    a_pContext->aFrames[unLevel] = HRLN_JSONS_FRAME{};
    a_pContext->unDepth = unLevel;
    return JSONS_OK;
}

// ---- the checks per keyword -------------------------------------------------------------

HRESULT32 HRLN_JSONS_V_Ref(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    // The target runs one level deeper with the same instance, so each reference uses up part of
    // the depth limit.
    return HRLN_JSONS_internal_Validate(a_pContext, a_pInstance, JSONS_Schema(a_pvData));
}

// pvData is the JSON node to compare with; node types may differ as long as the values are equal,
// as with 1 and 1.0.
HRESULT32 HRLN_JSONS_V_Const(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(HRLN_JSONS_CompareValues(a_pInstance, static_cast<const HRLN_JSON_PARAM*>(a_pvData)));
}

HRESULT32 HRLN_JSONS_V_Enum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    const auto* pValue = static_cast<const HRLN_JSON_PARAM*>(a_pvData);
    // An operand that is no array gives a parameter error, which fails the validation just as a
    // mismatch does.
    if (!JSONS_Is(pValue, HRLN_JSON_E_Type_Array)) {
        return JSONS_BAD_PARAM;
    }
    for (const HRLN_JSON_PARAM* p = pValue->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        if (HRLN_JSONS_CompareValues(a_pInstance, p)) {
            return JSONS_OK;
        }
    }
    // Also the answer for an empty list, which no value can satisfy.
    return JSONS_INVALID;
}

// The type code is stored in the pointer itself, as the sizes are.
HRESULT32 HRLN_JSONS_V_Type(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(JSONS_TypeMatches(a_pInstance, reinterpret_cast<uintptr_t>(a_pvData)));
}

HRESULT32 HRLN_JSONS_V_TypeList(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    const auto* punList = static_cast<const uint32_t*>(a_pvData);
    // Entry 0 holds the number of codes and the codes follow from entry 1, so a list of two types
    // is three entries long.
    for (uint32_t i = 1; i <= punList[0]; ++i) {
        if (JSONS_TypeMatches(a_pInstance, punList[i])) {
            return JSONS_OK;
        }
    }
    return JSONS_INVALID;
}

// The container must hold three children in the order if, then, else. A branch the schema does not
// name still needs a child in its place.
HRESULT32 HRLN_JSONS_V_If(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    const HRLN_JSONS_SCHEMA* pIf = JSONS_Schema(a_pvData)->pFirstChild;
    const HRLN_JSONS_SCHEMA* pThen = pIf->pNextSibling;
    const HRLN_JSONS_SCHEMA* pElse = pThen->pNextSibling;
    const HRESULT32 result = HRLN_JSONS_internal_Validate(a_pContext, a_pInstance, pIf);
    // A failing "if" only selects the branch. Its frame does not linger, because the chosen branch
    // runs at the same level and overwrites or clears it.
    return HRLN_JSONS_internal_Validate(a_pContext, a_pInstance, HRLN_IS_ERROR(result) ? pElse : pThen);
}

// Lengths count bytes.
HRESULT32 HRLN_JSONS_V_MaxLength(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    // Other types pass. For UTF-8 text a limit of 1 refuses "é", which takes two bytes.
    return JSONS_Check(!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_String) || JSONS_Value(a_pInstance).unLength <= JSONS_Size(a_pvData));
}

HRESULT32 HRLN_JSONS_V_MinLength(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_String) || JSONS_Value(a_pInstance).unLength >= JSONS_Size(a_pvData));
}

// Shared by the four bound keywords. A value that does not convert passes, but a string holding a
// number does convert: "12" fails a maximum of 10.
template <class COMPARE>
HRESULT32 JSONS_CheckBound(const HRLN_JSON_PARAM* a_pInstance, void* a_pvData, COMPARE a_compare)
{
    double d = 0.0;
    return JSONS_Check(!HRLN_JSONS_ToDouble(a_pInstance, &d) || a_compare(d, JSONS_Bound(a_pvData)));
}

// The bound itself is refused: 5 fails against 5.
HRESULT32 HRLN_JSONS_V_ExclusiveMaximum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_CheckBound(a_pInstance, a_pvData, [](double v, double b) { return v < b; });
}

HRESULT32 HRLN_JSONS_V_ExclusiveMinimum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_CheckBound(a_pInstance, a_pvData, [](double v, double b) { return v > b; });
}

// The bound itself is allowed: 5 passes against 5. A number beyond the double range arrives as
// infinity and fails any finite maximum.
HRESULT32 HRLN_JSONS_V_Maximum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_CheckBound(a_pInstance, a_pvData, [](double v, double b) { return v <= b; });
}

HRESULT32 HRLN_JSONS_V_Minimum(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_CheckBound(a_pInstance, a_pvData, [](double v, double b) { return v >= b; });
}

HRESULT32 HRLN_JSONS_V_MultipleOf(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    const double dDivisor = JSONS_Bound(a_pvData);
    // Nothing is a multiple of 0; this also keeps the division below defined.
    if (dDivisor == 0.0) {
        return JSONS_INVALID;
    }
    double d = 0.0;
    // The answer is not checked: d starts at 0, a whole multiple of any nonzero divisor, so a
    // value that is no number passes as long as the conversion leaves d alone.
    HRLN_JSONS_ToDouble(a_pInstance, &d);
    // The quotient of decimal fractions is rarely exact in binary: a quotient
    // within rounding of a whole number counts as whole.
    const double dQuotient = d / dDivisor;
    // An infinite value or an overflowing division has no fraction that could be judged.
    if (!std::isfinite(dQuotient)) {
        return JSONS_INVALID;
    }
    const double dWhole = std::round(dQuotient);
    // 0.3 / 0.1 gives 2.9999999999999996, about 4e-16 from 3 and well within the tolerance of
    // about 3e-9, so it passes. 0.35 / 0.1 is half a unit off and fails. Above 1 the tolerance
    // grows with the quotient, as rounding errors do.
    return JSONS_Check(std::fabs(dQuotient - dWhole) <= 1e-9 * std::fmax(1.0, std::fabs(dQuotient)));
}

HRESULT32 HRLN_JSONS_V_AdditionalProperties(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object)) {
        return JSONS_OK;
    }
    // Read from the schema's JSON node and looked up once, before nested validations change the
    // current schema. Members named there are left to the "properties" validator.
    const HRLN_JSON_PARAM* pProperties = JSONS_OwnMember(a_pContext, "properties");
    return JSONS_ValidateElements(a_pContext, a_pInstance, a_pvData, [&](const HRLN_JSON_PARAM* a_pMember, uint32_t) {
        return HRLN_JSONS_Member(pProperties, HRLN_JSONS_Text(a_pMember->pmstrName)) != nullptr;
    });
}

// additionalProperties: false. Without "properties" no member is allowed.
HRESULT32 HRLN_JSONS_V_NoAdditionalProperties(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void*)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object)) {
        return JSONS_OK;
    }
    const HRLN_JSON_PARAM* pProperties = JSONS_OwnMember(a_pContext, "properties");
    // With distinct names, three members cannot all be found among two properties, so the count
    // settles it early. A missing "properties" counts as 0: any member fails here, and an empty
    // object passes.
    if (JSONS_Count(a_pInstance) > JSONS_Count(pProperties)) {
        return JSONS_INVALID;
    }
    for (const HRLN_JSON_PARAM* p = a_pInstance->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        if (HRLN_JSONS_Member(pProperties, HRLN_JSONS_Text(p->pmstrName)) == nullptr) {
            return JSONS_NOT_FOUND;
        }
    }
    return JSONS_OK;
}

// The operand maps a member name to a list of names: with {"card":["address"]}, an instance that
// has "card" must have "address" too, and one without "card" is not concerned.
HRESULT32 HRLN_JSONS_V_DependentRequired(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    const auto* pValue = static_cast<const HRLN_JSON_PARAM*>(a_pvData);
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object) || !JSONS_Is(pValue, HRLN_JSON_E_Type_Object)) {
        return JSONS_OK;
    }
    for (const HRLN_JSON_PARAM* pEntry = pValue->value.object.pFirstChild; pEntry != nullptr; pEntry = pEntry->pNext) {
        // An entry whose value is no container names nothing to require and is skipped.
        if (HRLN_JSONS_Member(a_pInstance, HRLN_JSONS_Text(pEntry->pmstrName)) == nullptr || !HRLN_JSONS_IsContainer(pEntry)) {
            continue;
        }
        for (const HRLN_JSON_PARAM* pName = pEntry->value.object.pFirstChild; pName != nullptr; pName = pName->pNext) {
            if (HRLN_JSONS_Member(a_pInstance, JSONS_Value(pName)) == nullptr) {
                return JSONS_INVALID;
            }
        }
    }
    return JSONS_OK;
}

HRESULT32 HRLN_JSONS_V_DependentSchemas(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object)) {
        return JSONS_OK;
    }
    // The child's name is only the trigger. When the instance has such a member, the whole object
    // is validated, not the member's value.
    return JSONS_ValidateChildren(a_pContext, a_pvData, [&](const HRLN_JSONS_SCHEMA* a_pChild) {
        return HRLN_JSONS_Member(a_pInstance, a_pChild->mstrName) != nullptr ? a_pInstance : nullptr;
    });
}

// Instances that are no objects pass, here and in the minimum check below.
HRESULT32 HRLN_JSONS_V_MaxProperties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object) || JSONS_Count(a_pInstance) <= JSONS_Size(a_pvData));
}

HRESULT32 HRLN_JSONS_V_MinProperties(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object) || JSONS_Count(a_pInstance) >= JSONS_Size(a_pvData));
}

// Each child is looked up by its name in the instance. A missing member gives null and is skipped;
// demanding its presence is the work of "required".
HRESULT32 HRLN_JSONS_V_Properties(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object)) {
        return JSONS_OK;
    }
    return JSONS_ValidateChildren(a_pContext, a_pvData,
                                  [&](const HRLN_JSONS_SCHEMA* a_pChild) { return HRLN_JSONS_Member(a_pInstance, a_pChild->mstrName); });
}

HRESULT32 HRLN_JSONS_V_PropertyNames(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object)) {
        return JSONS_OK;
    }
    // The running validator's own level was already counted, so this is the level at which the
    // name checks write their frames. Lower frames belong to the enclosing schemas.
    const uint32_t unLevel = a_pContext->unDepth;
    for (const HRLN_JSON_PARAM* p = a_pInstance->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        // The name as a string node of its own, for this check only.
        HRLN_JSON_PARAM tName{};
        tName.eType = HRLN_JSON_E_Type_String;
        tName.value.mstrValue = HRLN_JSONS_Text(p->pmstrName);
        // The node points into itself, at the text just stored in it, so it must not be copied or
        // moved while in use.
        tName.pmstrValue = &tName.value.mstrValue;
        tName.pLastSibling = &tName;
        const HRESULT32 result = HRLN_JSONS_internal_Validate(a_pContext, &tName, JSONS_Schema(a_pvData));
        if (HRLN_IS_ERROR(result)) {
            // The report names the member: no frame keeps the temporary node.
            for (uint32_t k = unLevel; k < HRLN_JSONS_FRAMES; ++k) {
                // tName ends with this round of the loop, while the report is made after the whole
                // validation has returned. A frame still pointing at it would dangle; p also gives
                // the report a parent to build its path from.
                if (a_pContext->aFrames[k].pInstance == &tName) {
                    a_pContext->aFrames[k].pInstance = p;
                }
            }
            return result;
        }
    }
    return JSONS_OK;
}

// With ["id","name"], an object lacking either one fails. Presence is enough: a member whose value
// is null counts as present.
HRESULT32 HRLN_JSONS_V_Required(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    const auto* pNames = static_cast<const HRLN_JSON_PARAM*>(a_pvData);
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Object) || pNames == nullptr) {
        return JSONS_OK;
    }
    for (const HRLN_JSON_PARAM* p = pNames->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        if (HRLN_JSONS_Member(a_pInstance, JSONS_Value(p)) == nullptr) {
            return JSONS_INVALID;
        }
    }
    return JSONS_OK;
}

// The number of schemas of a tuple-form "items" of the running schema; false
// when "items" is missing or of the single form (which covers every element).
bool JSONS_TupleLength(const HRLN_JSONS_CONTEXT* a_pContext, uint32_t* a_punLength)
{
    // Looked at in the schema's JSON node, so it has to be called while the running validator's
    // schema is current.
    const HRLN_JSON_PARAM* pItems = JSONS_OwnMember(a_pContext, "items");
    if (!JSONS_Is(pItems, HRLN_JSON_E_Type_Array)) {
        return false;
    }
    *a_punLength = pItems->value.object.unChildren;
    return true;
}

HRESULT32 HRLN_JSONS_V_AdditionalItems(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    uint32_t unTuple = 0;
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array) || !JSONS_TupleLength(a_pContext, &unTuple)) {
        return JSONS_OK;
    }
    // With a tuple of two schemas and four elements, indexes 0 and 1 are skipped and 2 and 3 are
    // validated.
    return JSONS_ValidateElements(a_pContext, a_pInstance, a_pvData, [&](const HRLN_JSON_PARAM*, uint32_t a_unIndex) { return a_unIndex < unTuple; });
}

// additionalItems: false: no element beyond a tuple-form "items".
HRESULT32 HRLN_JSONS_V_NoAdditionalItems(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void*)
{
    uint32_t unTuple = 0;
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array) || !JSONS_TupleLength(a_pContext, &unTuple)) {
        return JSONS_OK;
    }
    // An array shorter than the tuple passes: with two schemas, two elements are allowed and three
    // are not.
    return JSONS_Check(JSONS_Count(a_pInstance) <= unTuple);
}

HRESULT32 HRLN_JSONS_V_Contains(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array)) {
        return JSONS_OK;
    }
    const HRLN_JSONS_SCHEMA* pContainer = JSONS_Schema(a_pvData);
    uint32_t unCount = 0;
    // A failing element is merely not counted. The loop goes through the whole array, because the
    // upper limit needs the full count.
    for (const HRLN_JSON_PARAM* p = a_pInstance->value.object.pFirstChild; p != nullptr; p = p->pNext) {
        if (!HRLN_IS_ERROR(HRLN_JSONS_internal_Validate(a_pContext, p, pContainer->pFirstChild))) {
            ++unCount;
        }
    }
    // Without a match only an explicit minimum of 0 passes, so when no minimum is given at least
    // one element has to match.
    if (unCount == 0) {
        return JSONS_Check(pContainer->unMinContains == 0);
    }
    // UINT32_MAX marks a limit that is absent. With limits 2 and 3, one match is too few and four
    // are too many.
    const bool bTooMany = pContainer->unMaxContains != UINT32_MAX && unCount > pContainer->unMaxContains;
    const bool bTooFew = pContainer->unMinContains != UINT32_MAX && unCount < pContainer->unMinContains;
    return JSONS_Check(!bTooMany && !bTooFew);
}

HRESULT32 HRLN_JSONS_V_Items(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array)) {
        return JSONS_OK;
    }
    // Nothing is skipped: the single form covers each element.
    return JSONS_ValidateElements(a_pContext, a_pInstance, a_pvData, [](const HRLN_JSON_PARAM*, uint32_t) { return false; });
}

HRESULT32 HRLN_JSONS_V_ItemsTuple(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array)) {
        return JSONS_OK;
    }
    // Element i against schema i, as far as both go.
    const HRLN_JSON_PARAM* pElement = a_pInstance->value.object.pFirstChild;
    // Each call hands out the current element and moves on, which relies on JSONS_ValidateChildren
    // calling once per child, in order. Once the elements run out it returns null, so the
    // remaining schemas are skipped; surplus elements are not looked at here.
    return JSONS_ValidateChildren(a_pContext, a_pvData, [&](const HRLN_JSONS_SCHEMA*) {
        const HRLN_JSON_PARAM* p = pElement;
        pElement = pElement != nullptr ? pElement->pNext : nullptr;
        return p;
    });
}

HRESULT32 HRLN_JSONS_V_MaxItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array) || JSONS_Count(a_pInstance) <= JSONS_Size(a_pvData));
}

HRESULT32 HRLN_JSONS_V_MinItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    return JSONS_Check(!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array) || JSONS_Count(a_pInstance) >= JSONS_Size(a_pvData));
}

HRESULT32 HRLN_JSONS_V_UniqueItems(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM* a_pInstance, void*)
{
    if (!JSONS_Is(a_pInstance, HRLN_JSON_E_Type_Array)) {
        return JSONS_OK;
    }
    const uint32_t unCount = a_pInstance->value.object.unChildren;
    if (unCount < 2) {
        return JSONS_OK;
    }
    // Sorted by hash, only elements that share one are compared: n log n
    // instead of a comparison of every pair. Each keeps its position, so a
    // pair is compared in document order as before.
    struct ITEM {
        uint64_t unHash;
        uint32_t unIndex;
        const HRLN_JSON_PARAM* pNode;
    };
    const size_t unBytes = static_cast<size_t>(unCount) * sizeof(ITEM);
    // New takes a 32-bit size, so the byte count is formed in size_t and checked before it is
    // narrowed. With 24-byte items, 178956971 elements would be the first count refused.
    auto* aItems = unBytes <= UINT32_MAX ? static_cast<ITEM*>(HRLN_JSONS_g_pMem->New(static_cast<uint32_t>(unBytes))) : nullptr;
    if (aItems == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_NO_MEMORY, " Memory Error:aItems\n");
    }
    uint32_t unFilled = 0;
    // The second condition keeps the writes within the allocated array even if the list were
    // longer than its count.
    for (const HRLN_JSON_PARAM* p = a_pInstance->value.object.pFirstChild; p != nullptr && unFilled < unCount; p = p->pNext) {
        aItems[unFilled] = ITEM{JSONS_HashValue(p), unFilled, p};
        ++unFilled;
    }
    // Equal hashes become neighbours, and the index settles ties, so the outcome does not depend
    // on how the sort treats equal keys.
    std::sort(aItems, aItems + unFilled, [](const ITEM& a_one, const ITEM& a_two) {
        return a_one.unHash != a_two.unHash ? a_one.unHash < a_two.unHash : a_one.unIndex < a_two.unIndex;
    });
    HRESULT32 result = JSONS_OK;
    for (uint32_t i = 0; i < unFilled && result == JSONS_OK; ++i) {
        // Different values can share a hash, so a match still needs the full comparison. In
        // [1,"1",1.0] the elements 0 and 2 share one, compare equal and make the array fail.
        for (uint32_t k = i + 1; k < unFilled && aItems[k].unHash == aItems[i].unHash; ++k) {
            if (HRLN_JSONS_CompareValues(aItems[i].pNode, aItems[k].pNode)) {
                result = JSONS_INVALID;
                break;
            }
        }
    }
    // Reached with and without a duplicate, as the loops end through result instead of returning.
    HRLN_JSONS_g_pMem->Free(aItems);
    return result;
}

HRESULT32 HRLN_JSONS_V_AllOf(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    // Each branch gets the same instance, and the first failing one ends the run with its own
    // error code.
    return JSONS_ValidateChildren(a_pContext, a_pvData, [&](const HRLN_JSONS_SCHEMA*) { return a_pInstance; });
}

HRESULT32 HRLN_JSONS_V_AnyOf(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    for (const HRLN_JSONS_SCHEMA* p = JSONS_Schema(a_pvData)->pFirstChild; p != nullptr; p = p->pNextSibling) {
        // The first branch that passes ends the search. Failed branches write their frame at the
        // same level, so each replaces the one before. An empty list fails.
        if (!HRLN_IS_ERROR(HRLN_JSONS_internal_Validate(a_pContext, a_pInstance, p))) {
            return JSONS_OK;
        }
    }
    return JSONS_INVALID;
}

HRESULT32 HRLN_JSONS_V_OneOf(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    bool bPassed = false;
    for (const HRLN_JSONS_SCHEMA* p = JSONS_Schema(a_pvData)->pFirstChild; p != nullptr; p = p->pNextSibling) {
        if (!HRLN_IS_ERROR(HRLN_JSONS_internal_Validate(a_pContext, a_pInstance, p))) {
            // A second pass already decides the failure, so the remaining branches are not run.
            if (bPassed) {
                return JSONS_INVALID;
            }
            bPassed = true;
        }
    }
    return JSONS_Check(bPassed);
}

HRESULT32 HRLN_JSONS_V_Not(HRLN_JSONS_CONTEXT* a_pContext, const HRLN_JSON_PARAM* a_pInstance, void* a_pvData)
{
    // The negated schema is the first child of a container record, not pvData itself. Any error
    // from it counts as a mismatch and makes this check pass.
    return JSONS_Check(HRLN_IS_ERROR(HRLN_JSONS_internal_Validate(a_pContext, a_pInstance, JSONS_Schema(a_pvData)->pFirstChild)));
}

HRESULT32 HRLN_JSONS_V_True(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*)
{
    return JSONS_OK;
}

// Fails for any instance. The report recognises it by its function address and shows it as
// "false", since boolean schemas have no keyword row.
HRESULT32 HRLN_JSONS_V_False(HRLN_JSONS_CONTEXT*, const HRLN_JSON_PARAM*, void*)
{
    return JSONS_INVALID;
}
