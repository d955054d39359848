#include "lib.hpp"

#include <cstdio>

namespace quillorbant {

int run(int, char**) {
    std::fprintf(stderr, "[quillorbant] %s: the windows are not built yet; nothing to show\n", QUILLORBANT_VERSION);
    return 0;
}

} // namespace quillorbant
