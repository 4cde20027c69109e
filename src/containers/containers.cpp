// The exported container families of the four record types: one list of the
// record types and one list of the operations of each family generate every
// exported function from the templates of families.hpp.
#include "containers/families.hpp"

#include "frame/vtables.hpp"

// The record types: element type and its element table (null: plain records).
#define MTHB_CONTAINER_ELEMENT_TYPES(X)                                                            \
    X(cmath_PDFMultivariateNormal, &mthb::densityVtable)                                           \
    X(cmath_categoryModelBayesian, &mthb::categoryModelVtable)                                     \
    X(cmath_categoryResult, nullptr)                                                               \
    X(cmath_featurePattern, &mthb::featurePatternVtable)

// The value vector family: X(exported prefix, operation, parameters, body
// expression) with F the family's template instance. Every body hands its
// arguments on in the same order.
#define MTHB_VALUE_VECTOR_OPERATIONS(X, P, F)                                                      \
    X(P, construct, (cstd_vector * v, intptr_t count), F::construct(v, count))                     \
    X(P, constructWithMtable, (cstd_vector * v, intptr_t count, const csys_memoryTable *mtable),   \
      F::constructWithMtable(v, count, mtable))                                                    \
    X(P, constructEmpty, (cstd_vector * v), F::constructEmpty(v))                                  \
    X(P, constructEmptyWithMtable, (cstd_vector * v, const csys_memoryTable *mtable),              \
      F::constructEmptyWithMtable(v, mtable))                                                      \
    X(P, constructUninit, (cstd_vector * v, intptr_t count), F::constructUninit(v, count))         \
    X(P, constructFill, (cstd_vector * v, intptr_t count, const void *fill),                       \
      F::constructFill(v, count, fill))                                                            \
    X(P, constructFromBlock, (cstd_vector * v, const void *block, intptr_t count),                 \
      F::constructFromBlock(v, block, count))                                                      \
    X(P, constructCopy, (cstd_vector * v, const cstd_vector *source),                              \
      cstd_vector__constructCopy(v, source))                                                       \
    X(P, assign, (cstd_vector * v, const cstd_vector *source), cstd_vector__assign(v, source))     \
    X(P, assignElements, (cstd_vector * v, const void *block, intptr_t count),                     \
      cstd_vector__assignElements(v, block, count))                                                \
    X(P, destruct, (cstd_vector * v), cstd_vector__destruct(v))                                    \
    X(P, resize, (cstd_vector * v, intptr_t count), cstd_vector__resize(v, count))                 \
    X(P, resizeUninit, (cstd_vector * v, intptr_t count), cstd_vector__resizeUninit(v, count))     \
    X(P, resizeFill, (cstd_vector * v, intptr_t count, const void *fill),                          \
      cstd_vector__resizeFill(v, count, fill))                                                     \
    X(P, reserve, (cstd_vector * v, intptr_t capacity), cstd_vector__reserve(v, capacity))         \
    X(P, getSize, (const cstd_vector *v, int32_t *size), cstd_vector__getSize32(v, size))          \
    X(P, getSizeIntPtr, (const cstd_vector *v, intptr_t *size), cstd_vector__getSize(v, size))     \
    X(P, getSize32, (const cstd_vector *v, int32_t *size), cstd_vector__getSize32(v, size))        \
    X(P, getCapacity, (const cstd_vector *v, intptr_t *capacity),                                  \
      cstd_vector__getCapacity(v, capacity))                                                       \
    X(P, getElementSize, (const cstd_vector *v, intptr_t *elementSize),                            \
      cstd_vector__getElementSize(v, elementSize))                                                 \
    X(P, getBeginEnd, (cstd_vector * v, void **begin, void **end),                                 \
      cstd_vector__getBeginEnd(v, begin, end))                                                     \
    X(P, getBeginEndConst, (const cstd_vector *v, const void **begin, const void **end),           \
      cstd_vector__getBeginEndConst(v, begin, end))                                                \
    X(P, getBegin, (cstd_vector * v, void **begin), cstd_vector__getBegin(v, begin))               \
    X(P, getBeginConst, (const cstd_vector *v, const void **begin),                                \
      cstd_vector__getBeginConst(v, begin))                                                        \
    X(P, getBeginSize, (cstd_vector * v, void **begin, int32_t *size),                             \
      cstd_vector__getBeginSize32(v, begin, size))                                                 \
    X(P, getBeginSizeIntPtr, (cstd_vector * v, void **begin, intptr_t *size),                      \
      cstd_vector__getBeginSize(v, begin, size))                                                   \
    X(P, getBeginSize32, (cstd_vector * v, void **begin, int32_t *size),                           \
      cstd_vector__getBeginSize32(v, begin, size))                                                 \
    X(P, getBeginSizeConst, (const cstd_vector *v, const void **begin, int32_t *size),             \
      cstd_vector__getBeginSize32Const(v, begin, size))                                            \
    X(P, getBeginSizeIntPtrConst, (const cstd_vector *v, const void **begin, intptr_t *size),      \
      cstd_vector__getBeginSizeConst(v, begin, size))                                              \
    X(P, getBeginSize32Const, (const cstd_vector *v, const void **begin, int32_t *size),           \
      cstd_vector__getBeginSize32Const(v, begin, size))                                            \
    X(P, getElement, (cstd_vector * v, intptr_t index, void **element),                            \
      cstd_vector__getElement(v, index, element))                                                  \
    X(P, getElementConst, (const cstd_vector *v, intptr_t index, const void **element),            \
      cstd_vector__getElementConst(v, index, element))                                             \
    X(P, getNextElement, (cstd_vector * v, void *element, void **next),                            \
      cstd_vector__getNextElement(v, element, next))                                               \
    X(P, getNextElementConst, (const cstd_vector *v, const void *element, const void **next),      \
      cstd_vector__getNextElementConst(v, element, next))                                          \
    X(P, insert, (cstd_vector * v, intptr_t position, const void *block, intptr_t count),          \
      cstd_vector__insert(v, position, block, count))                                              \
    X(P, insertElement, (cstd_vector * v, intptr_t position, const void *element),                 \
      cstd_vector__insertElement(v, position, element))                                            \
    X(P, erase, (cstd_vector * v, intptr_t position, intptr_t count),                              \
      cstd_vector__erase(v, position, count))                                                      \
    X(P, eraseElement, (cstd_vector * v, intptr_t position), cstd_vector__eraseElement(v, position)) \
    X(P, pushBack, (cstd_vector * v, const void *element), cstd_vector__pushBack(v, element))      \
    X(P, popBack, (cstd_vector * v), cstd_vector__popBack(v))                                      \
    X(P, clear, (cstd_vector * v), cstd_vector__clear(v))                                          \
    X(P, clearAndFreeMemory, (cstd_vector * v), cstd_vector__clearAndFreeMemory(v))                \
    X(P, append, (cstd_vector * v, const cstd_vector *other), cstd_vector__append(v, other))       \
    X(P, swap, (cstd_vector * v, cstd_vector *other), cstd_vector__swap(v, other))                 \
    X(P, new, (cstd_vector * *pointer), F::Heap::newObject(pointer))                               \
    X(P, newClone, (cstd_vector * *pointer, const cstd_vector *source),                            \
      F::Heap::newClone(pointer, source))                                                          \
    X(P, delete, (cstd_vector * *pointer), F::Heap::deleteObject(pointer))                         \
    X(P, _unused__, (cstd_vector * v), F::unused(v))

// The shareable vector family, in the same form.
#define MTHB_SHAREABLE_VECTOR_OPERATIONS(X, P, F)                                                  \
    X(P, construct, (cstd_vectorShareable * o, intptr_t count), F::construct(o, count))            \
    X(P, constructEmpty, (cstd_vectorShareable * o), F::constructEmpty(o))                         \
    X(P, constructVector, (cstd_vectorShareable * o, const cstd_vector *vector),                   \
      F::constructVector(o, vector))                                                               \
    X(P, new, (cstd_vectorShareable * *pointer), F::Heap::newObject(pointer))                      \
    X(P, newClone, (cstd_vectorShareable * *pointer, const cstd_vectorShareable *source),          \
      F::Heap::newClone(pointer, source))                                                          \
    X(P, delete, (cstd_vectorShareable * *pointer), F::Heap::deleteObject(pointer))                \
    X(P, queryInterfaceByTypename, (void *o, const uint16_t *name, void **result),                 \
      F::template query<cstd_vectorShareable_queryInterfaceByTypename>(o, name, result))           \
    X(P, queryInterfaceByTypenameFinal, (void *o, const uint16_t *name, void **result),            \
      F::template query<cstd_vectorShareable_queryInterfaceByTypenameFinal>(o, name, result))      \
    X(P, queryInterfaceByTypename_, (void *o, const uint16_t *name, void **result),                \
      F::template query<cstd_vectorShareable_queryInterfaceByTypenameFinal>(o, name, result))      \
    X(P, getTypename, (void *o, const uint16_t **name), F::getTypename(o, name))                   \
    X(P, assign, (cstd_vectorShareable * o, const cstd_vectorShareable *source),                   \
      cstd_vectorShareable_assign(o, source))                                                      \
    X(P, assignElements, (cstd_vectorShareable * o, const void *block, intptr_t count),            \
      cstd_vectorShareable_assignElements(o, block, count))                                        \
    X(P, assignVector, (cstd_vectorShareable * o, const cstd_vector *vector),                      \
      cstd_vectorShareable_assignVector(o, vector))                                                \
    X(P, constructCopy, (cstd_vectorShareable * o, const cstd_vectorShareable *source),            \
      cstd_vectorShareable_constructCopy(o, source))                                               \
    X(P, destruct, (cstd_vectorShareable * o), cstd_vectorShareable_destruct(o))                   \
    X(P, getBeginEnd, (cstd_vectorShareable * o, void **begin, void **end),                        \
      cstd_vectorShareable_getBeginEnd(o, begin, end))                                             \
    X(P, getBeginEndConst, (const cstd_vectorShareable *o, const void **begin, const void **end),  \
      cstd_vectorShareable_getBeginEndConst(o, begin, end))                                        \
    X(P, getBeginSize, (cstd_vectorShareable * o, void **begin, int32_t *size),                    \
      cstd_vectorShareable_getBeginSize32(o, begin, size))                                         \
    X(P, getBeginSizeConst, (const cstd_vectorShareable *o, const void **begin, int32_t *size),    \
      cstd_vectorShareable_getBeginSize32Const(o, begin, size))                                    \
    X(P, getCapacity, (const cstd_vectorShareable *o, intptr_t *capacity),                         \
      cstd_vectorShareable_getCapacity(o, capacity))                                               \
    X(P, getElementSize, (const cstd_vectorShareable *o, intptr_t *elementSize),                   \
      cstd_vectorShareable_getElementSize(o, elementSize))                                         \
    X(P, getSize, (const cstd_vectorShareable *o, int32_t *size), cstd_vectorShareable_getSize32(o, size)) \
    X(P, pushBack, (cstd_vectorShareable * o, const void *element),                                \
      cstd_vectorShareable_pushBack(o, element))                                                   \
    X(P, reserve, (cstd_vectorShareable * o, intptr_t capacity),                                   \
      cstd_vectorShareable_reserve(o, capacity))                                                   \
    X(P, reset, (cstd_vectorShareable * o), cstd_vectorShareable_reset(o))                         \
    X(P, resize, (cstd_vectorShareable * o, intptr_t count), cstd_vectorShareable_resize(o, count))

// Stamps out one exported function from one row of an operation list. P and op are pasted with an
// underscore between them, so cstd_vector_cmath_categoryResult with getSize becomes
// cstd_vector_cmath_categoryResult_getSize. Pasting is also what lets the rows use new and delete
// as operation names: the keywords never stand alone in the result. The parameter list arrives
// inside its own parentheses, which keeps its commas from splitting the macro argument, and the
// body must be a single expression yielding the int32_t status, written with the parameter names
// of the same row.
#define MTHB_DEFINE_OPERATION(P, op, params, body)                                                 \
    MTHB_API int32_t P##_##op params { return body; }

namespace {

// One traits struct per record type (see families.hpp). The type name is an
// inline constant, so every use of it has the one address.
#define MTHB_DEFINE_TRAITS(E, table)                                                               \
    struct E##Traits {                                                                             \
        using Element = E;                                                                         \
        static constexpr const cstd_elementVtable *elementTable = table;                           \
        static constexpr mthb::TypeName<sizeof("cstd_vector_" #E "Shareable")> typeName{           \
            "cstd_vector_" #E "Shareable"};                                                        \
        static const cstd_vectorShareableInterface interface;                                      \
        static constexpr int32_t (*valueDestruct)(cstd_vector *) = &cstd_vector_##E##_destruct;    \
    };                                                                                             \
    const cstd_vectorShareableInterface E##Traits::interface = {                                   \
        &cstd_vector_##E##Shareable_queryInterfaceByTypename_,                                     \
        &cstd_vector_##E##Shareable_getTypename,                                                   \
    };
// Expands to one struct such as cmath_categoryResultTraits per record type, which the two family
// templates take as their single argument. The struct takes the addresses of exported functions
// whose bodies are generated further down, so these names must already be declared at this point.
// The interface table is filled by position: query function first, getTypename second. The sizeof
// of the name literal counts its terminator, as the TypeName constructor demands:
// cstd_vector_cmath_categoryResultShareable has 41 characters and gives 42 units. valueDestruct is
// constexpr because the shareable construct passes it to the frame as a template argument.
MTHB_CONTAINER_ELEMENT_TYPES(MTHB_DEFINE_TRAITS)
#undef MTHB_DEFINE_TRAITS

} // namespace

extern "C" {

// Runs both operation lists for one record type E. MTHB_DEFINE_OPERATION is handed over by name
// and is expanded once a list applies it to a row. The family instance must remain one macro
// argument, which works because ValueVectorFamily and ShareableVectorFamily take one template
// parameter; a second one would bring a bare comma and split the argument. The table parameter is
// here because the type list passes two arguments to whatever it is given; the element table
// itself reaches the functions through the traits struct.
#define MTHB_DEFINE_FAMILIES(E, table)                                                             \
    MTHB_VALUE_VECTOR_OPERATIONS(MTHB_DEFINE_OPERATION, cstd_vector_##E,                           \
                                 mthb::ValueVectorFamily<E##Traits>)                               \
    MTHB_SHAREABLE_VECTOR_OPERATIONS(MTHB_DEFINE_OPERATION, cstd_vector_##E##Shareable,            \
                                     mthb::ShareableVectorFamily<E##Traits>)
// Defines the exported functions of both families for the four record types. The value
// constructors go through the family template, which supplies the element size and element table;
// later calls such as resize or pushBack go straight to the generic vector and pass neither, so a
// vector must be constructed before they are used. In the value family getSize and getSize32 both
// give a 32-bit count, while getSizeIntPtr gives the intptr_t one. A new record type needs a row
// in the type list and declarations of the functions whose addresses its traits take.
MTHB_CONTAINER_ELEMENT_TYPES(MTHB_DEFINE_FAMILIES)
#undef MTHB_DEFINE_FAMILIES

} // extern "C"
