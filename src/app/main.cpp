/*
 * Passes the arguments to kestrunMain() and exits with its result.
 */
#include "startup.h"

int main(int argc, char **argv)
{
    return kestrunMain(argc, argv);
}
