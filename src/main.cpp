/*
 * Hands the main thread to run, which never returns here.
 */
#include "lib.hpp"

int main(int argc, char** argv) {
    quillorbant::run(argc, argv);
}
