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
