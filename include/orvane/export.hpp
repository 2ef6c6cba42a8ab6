#pragma once

// ORVANE_API marks what the shared library exports; everything else stays hidden.
#if defined(ORVANE_STATIC)
#define ORVANE_API
#elif defined(_WIN32)
#if defined(ORVANE_BUILDING)
#define ORVANE_API __declspec(dllexport)
#else
#define ORVANE_API __declspec(dllimport)
#endif
#else
#define ORVANE_API __attribute__((visibility("default")))
#endif

// Deletes a member for safety, with the reason: compilers that carry a reason into the error
// carry this one, and the others show the declaration, reason included.
#if defined(__cpp_deleted_function) && __cpp_deleted_function >= 202403L
#define ORVANE_DELETED(reason) delete (reason)
#else
#define ORVANE_DELETED(reason) delete
#endif
