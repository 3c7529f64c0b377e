// KIV_API marks what the library exports. A shared libkiv is built with
// hidden visibility, so that only the public API is part of its ABI.
#ifndef KIV_EXPORT_H
#define KIV_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define KIV_API __attribute__((visibility("default")))
#else
#define KIV_API
#endif

#endif
