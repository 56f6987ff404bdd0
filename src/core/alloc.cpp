/*
 * alloc.cpp --
 *
 *	The one allocation seam of the package. Records come from Tcl's
 *	allocator normally and from the system allocator in the sanitizer
 *	build, where Tcl's caching allocator would hide use-after-free. The
 *	object record, made once per object, always comes from the system
 *	allocator, which wastes less of it (see KsAllocExact). Builds without
 *	NDEBUG count live blocks so tests can prove nothing is left.
 */

#include "kestrumInt.h"
#include <cstdlib>
#include <atomic>

#ifndef NDEBUG
static std::atomic<long> liveBlocks{0};
static std::atomic<long> allocCalls{0};	/* Every KsAlloc and KsRealloc. */
#define COUNT_ALLOC() liveBlocks.fetch_add(1, std::memory_order_relaxed)
#define COUNT_FREE() liveBlocks.fetch_sub(1, std::memory_order_relaxed)
#define COUNT_CALL() allocCalls.fetch_add(1, std::memory_order_relaxed)
#else
#define COUNT_ALLOC() ((void) 0)
#define COUNT_FREE() ((void) 0)
#define COUNT_CALL() ((void) 0)
#endif

void *
KsAlloc(
    size_t size)
{
    if (size == 0) {
	size = 1;
    }
#ifdef KESTRUM_SANITIZE
    void *ptr = calloc(1, size);
    if (ptr == nullptr) {
	Tcl_Panic("kestrum: out of memory");
    }
#else
    void *ptr = Tcl_Alloc(size);
    memset(ptr, 0, size);
#endif
    COUNT_ALLOC();
    COUNT_CALL();
    return ptr;
}

void *
KsAllocCopy(
    const void *srcPtr,
    size_t size)
{
#ifdef KESTRUM_SANITIZE
    void *ptr = malloc(size);
    if (ptr == nullptr) {
	Tcl_Panic("kestrum: out of memory");
    }
#else
    void *ptr = Tcl_Alloc(size);
#endif
    memcpy(ptr, srcPtr, size);
    COUNT_ALLOC();
    COUNT_CALL();
    return ptr;
}

void *
KsRealloc(
    void *ptr,
    size_t oldSize,
    size_t newSize)
{
    if (ptr == nullptr) {
	return KsAlloc(newSize);
    }
#ifdef KESTRUM_SANITIZE
    void *newPtr = realloc(ptr, newSize);
    if (newPtr == nullptr) {
	Tcl_Panic("kestrum: out of memory");
    }
#else
    void *newPtr = Tcl_Realloc(static_cast<char *>(ptr), newSize);
#endif
    if (newSize > oldSize) {
	memset(static_cast<char *>(newPtr) + oldSize, 0, newSize - oldSize);
    }
    COUNT_CALL();
    return newPtr;
}

void
KsFree(
    void *ptr)
{
    if (ptr == nullptr) {
	return;
    }
    COUNT_FREE();
#ifdef KESTRUM_SANITIZE
    free(ptr);
#else
    Tcl_Free(static_cast<char *>(ptr));
#endif
}

/*
 * KsAllocExact, KsFreeExact --
 *	For a record made as often as objects are: Tcl's allocator rounds a
 *	request and its 16-byte header up to a power of two (a record of 129
 *	to 240 bytes takes 256), the system allocator to a multiple of 16
 *	with an 8-byte header. Blocks from KsAllocExact are freed with
 *	KsFreeExact only.
 */

void *
KsAllocExact(
    size_t size)
{
    /* Not calloc, which skips the allocator's per-thread cache. */
    void *ptr = malloc(size ? size : 1);

    if (ptr == nullptr) {
	Tcl_Panic("kestrum: out of memory");
    }
    memset(ptr, 0, size);
    COUNT_ALLOC();
    COUNT_CALL();
    return ptr;
}

void
KsFreeExact(
    void *ptr)
{
    if (ptr == nullptr) {
	return;
    }
    COUNT_FREE();
    free(ptr);
}

void
KsFreeProc(
    char *blockPtr)
{
    KsFree(blockPtr);
}

extern "C" long
KsLiveBlocks(void)
{
#ifndef NDEBUG
    return liveBlocks.load(std::memory_order_relaxed);
#else
    return -1;
#endif
}

extern "C" long
KsAllocCount(void)
{
#ifndef NDEBUG
    return allocCalls.load(std::memory_order_relaxed);
#else
    return -1;
#endif
}
