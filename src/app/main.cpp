#include "app/run.h"

int main(int argc, char** argv) {
    return zorv::app::run(argc, argv);
}
