// SPDX-License-Identifier: MIT
// The one owner of what xcb allocates for the caller: a reply, or anything
// else it hands over to be freed with free().
#pragma once

#include <cstdlib>
#include <memory>

namespace x11 {

struct FreeWithFree {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using Reply = std::unique_ptr<T, FreeWithFree>;

// Takes ownership of `p` (null when the server gave no reply), as in
// `auto tree = own(xcb_query_tree_reply(c, cookie, nullptr));`.
template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p);
}

}  // namespace x11
