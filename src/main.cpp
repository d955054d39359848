#include "lib.hpp"

int main(int argc, char** argv) {
    return quillorbant::run(argc, argv);
}
