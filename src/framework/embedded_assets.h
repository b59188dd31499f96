// The front end's files, embedded at build time (see embed_assets.py).
#pragma once

#include <cstddef>

namespace app_lib::framework::embedded {

struct Asset {
    const char* path;           // absolute, e.g. "/index.html"
    const unsigned char* data;  // zlib stream behind a 4-byte big-endian length (qUncompress form)
    std::size_t size;
};

extern const Asset assets[];
extern const std::size_t asset_count;
// The page's content security policy, with the script bundles it loads allowed by hash.
extern const char* const content_security_policy;

}  // namespace app_lib::framework::embedded
