// The engines' two compiler switches: forced inlining for the helpers on
// their hot paths, and invariant checks that cost nothing in Release.
#ifndef BLOCKPACK_CODEC_CODEC_MACROS_H
#define BLOCKPACK_CODEC_CODEC_MACROS_H

// The engines are written as small helpers over shared cursors; their speed
// depends on each helper vanishing into its caller.
#define BLOCKPACK_ALWAYS_INLINE inline __attribute__((always_inline))

// BLOCKPACK_ASSERT(condition) states an invariant the engine's bounds rest
// on. With BLOCKPACK_ASSERTIONS (the CMake option of that name, on in the
// sanitize preset) a false condition reports itself and aborts; otherwise
// the condition is not evaluated and no code is generated.
#if defined(BLOCKPACK_ASSERTIONS) && BLOCKPACK_ASSERTIONS
#include <cstdio>
#include <cstdlib>
#define BLOCKPACK_ASSERT(condition) \
    ((condition)                    \
         ? void(0)                  \
         : (std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition), std::abort()))
#else
#define BLOCKPACK_ASSERT(condition) ((void)sizeof(!(condition)))
#endif

#endif
